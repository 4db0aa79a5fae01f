/*
 * The constructor does all the setting up: it writes certificates and content, picks two ports,
 * writes a configuration naming them, forks nginx and polls until both ports accept. The order
 * matters, because nginx reads those files and ports as it starts. Once the constructor returns,
 * the ports, caFile and version are ready for clients, and pid_ is the nginx master that the
 * destructor stops and waits for.
 */
#include "PeerServer.h"

#include "testsupport/Sockets.h"
#include "testsupport/TestPki.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace bench {

namespace {

// Stream output is buffered, so a full disk may show only at the flush. A failed open leaves the
// stream in a failed state as well, so this one test covers both.
void WriteFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

// A loopback port that nobody listens on right now.
int FreePort() {
    // Binding to port 0 lets the kernel choose; getsockname then overwrites `address` with the
    // chosen port, in network byte order.
    const testsupport::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = testsupport::Loopback(0);
    socklen_t length = sizeof address;
    if (!fd.Valid() ||
        ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free loopback port");
    }
    return ntohs(address.sin_port);
}

// A successful connect shows only that something listens on the port; no HTTP or TLS is exchanged.
bool Accepts(int port) {
    const testsupport::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = testsupport::Loopback(static_cast<std::uint16_t>(port));
    return fd.Valid() &&
           ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// A JSON object of exactly kSmallBody bytes.
std::string SmallBody() {
    std::string body = R"({"code":"200","msg":"ok","data":{"deviceSerial":"C123","channel":1,)"
                       R"("name":"bench","status":1,"model":"peer","padding":")";
    const std::string end = R"("}})";
    // The fixed parts take 119 and 3 bytes, so 212 - 119 - 3 = 90 filler characters go in.
    // kSmallBody must not drop below the fixed 122, since the unsigned subtraction would wrap. The
    // text must also stay free of single quotes and dollar signs, because Config puts it in a
    // quoted nginx string.
    body.append(kSmallBody - body.size() - end.size(), 'x');
    return body + end;
}

std::string Config(const std::string& dir, int httpPort, int httpsPort) {
    // A master started as root otherwise gives its worker an unprivileged account, which may be
    // unable to read the files in `dir`.
    std::string user = ::geteuid() == 0 ? "user root;\n" : "";
    // "daemon off" keeps nginx in the forked process, so pid_ remains the master's. The temporary
    // paths point into `dir` because the built-in ones may not be writable. The high keep-alive
    // limits stop nginx from closing a connection in the middle of a long measurement.
    return user +
           "worker_processes 1;\n"
           "daemon off;\n"
           "pid " +
           dir +
           "/nginx.pid;\n"
           "error_log " +
           dir +
           "/error.log warn;\n"
           "events { worker_connections 256; }\n"
           "http {\n"
           "  access_log off;\n"
           "  client_body_temp_path " +
           dir +
           "/tmp-body;\n"
           "  proxy_temp_path " +
           dir +
           "/tmp-proxy;\n"
           "  fastcgi_temp_path " +
           dir +
           "/tmp-fastcgi;\n"
           "  uwsgi_temp_path " +
           dir +
           "/tmp-uwsgi;\n"
           "  scgi_temp_path " +
           dir +
           "/tmp-scgi;\n"
           "  keepalive_requests 100000000;\n"
           "  keepalive_timeout 600s;\n"
           "  sendfile on;\n"
           "  open_file_cache max=16;\n"
           "  ssl_certificate " +
           dir +
           "/server.pem;\n"
           "  ssl_certificate_key " +
           dir +
           "/server.key;\n"
           "  ssl_session_cache shared:peers:1m;\n"
           "  server {\n"
           "    listen 127.0.0.1:" +
           std::to_string(httpPort) +
           ";\n"
           "    listen 127.0.0.1:" +
           std::to_string(httpsPort) +
           " ssl;\n"
           "    root " +
           dir +
           "/www;\n"
           "    default_type application/json;\n"
           "    location / { return 200 '" +
           SmallBody() +
           "'; }\n"
           "    location " +
           PeerServer::kLargePrefix +
           " { try_files /large.bin =404; }\n"
           "  }\n"
           "}\n";
}

} // namespace

PeerServer::PeerServer(const std::string& nginx, const std::string& where, int cpu) {
    ::mkdir(where.c_str(), 0755);
    // nginx reads relative paths against its prefix: every path it is given is made absolute.
    char* absolute = ::realpath(where.c_str(), nullptr);
    // realpath returns null on failure, and then the path is used as given; free accepts null.
    const std::string dir = absolute != nullptr ? absolute : where;
    std::free(absolute);
    ::mkdir((dir + "/www").c_str(), 0755);
    const testsupport::TestPki& pki = testsupport::GetTestPki();
    caFile = dir + "/ca.pem";
    WriteFile(caFile, pki.caCertPem);
    WriteFile(dir + "/server.pem", pki.server.certPem);
    WriteFile(dir + "/server.key", pki.server.keyPem);
    ::chmod((dir + "/server.key").c_str(), 0600);
    WriteFile(dir + "/www/large.bin", std::string(kLargeBody, 'L'));
    httpPort = FreePort();
    httpsPort = FreePort();
    // The two calls are independent and can return the same number, but the plain and the TLS
    // listener need different ports.
    while (httpsPort == httpPort) {
        httpsPort = FreePort();
    }
    const std::string conf = dir + "/nginx.conf";
    WriteFile(conf, Config(dir, httpPort, httpsPort));

    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        ::sched_setaffinity(0, sizeof set, &set); // the worker inherits it
        // Only the original descriptor closes at exec. The copies made by dup2 do not inherit
        // O_CLOEXEC, so nginx keeps them as its output streams.
        const int log =
            ::open((dir + "/stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (log >= 0) {
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
        }
        ::execl(nginx.c_str(), "nginx", "-p", dir.c_str(), "-e", (dir + "/error.log").c_str(), "-c",
                conf.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(Accepts(httpPort) && Accepts(httpsPort))) {
        int status = 0;
        // WNOHANG makes waitpid return 0 while nginx is running and its pid once it has exited, so
        // a bad configuration is reported at once instead of after ten seconds.
        if (::waitpid(pid_, &status, WNOHANG) == pid_ ||
            std::chrono::steady_clock::now() > deadline) {
            pid_ = -1;
            throw std::runtime_error("nginx did not start; see " + dir + "/error.log and " + dir +
                                     "/stderr.log");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // This plain name stays when the version cannot be read, which is not treated as an error.
    version = "nginx";
    // nginx prints its version to stderr, while popen captures only stdout, hence the redirection.
    if (FILE* pipe = ::popen((nginx + " -v 2>&1").c_str(), "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, pipe) != nullptr) {
            std::string text(line);
            const std::size_t at = text.find("nginx/");
            if (at != std::string::npos) {
                // In "nginx version: nginx/1.22.1" the slash in the search text skips the first
                // word, so `at` is 15 and the text up to the line end is taken. A following space
                // also ends it.
                version = text.substr(at, text.find_first_of(" \r\n", at) - at);
            }
        }
        ::pclose(pipe);
    }
}

PeerServer::~PeerServer() {
    // The test matters because kill with a pid of -1 signals every process the user may signal.
    // Waiting afterwards reaps the child, so nginx has exited when the destructor returns.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM); // the master stops its worker
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

} // namespace bench
