#include "testsupport/SquidProxy.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/TestServer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

constexpr const char* kSquid = "/usr/sbin/squid";
constexpr const char* kHelpers = "/usr/lib/squid/";

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
    chmod(path.c_str(), 0644);
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool Accepts(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// An MD5-crypt hash of the password, as basic_ncsa_auth reads it.
std::string PasswordHash(const std::string& password) {
    const ChildOutcome made = RunChild({"/usr/bin/openssl", "passwd", "-1", password});
    if (made.status != 0 || made.out.empty()) {
        throw std::runtime_error("openssl passwd failed: " + made.err);
    }
    return made.out.substr(0, made.out.find('\n'));
}

} // namespace

struct SquidProxy::State {
    std::string dir;
    std::uint16_t port = 0;
    std::unique_ptr<ChildProcess> squid;
};

std::string SquidProxy::Program() {
    return access(kSquid, X_OK) == 0 ? kSquid : "";
}

SquidProxy::SquidProxy(ProxyAuth auth, const std::string& user, const std::string& password)
    : state_(std::make_unique<State>()) {
    char pattern[] = "/tmp/dataaccess-squid-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    state_->dir = pattern;
    chmod(pattern, 0777); // squid's helpers and logs run as its own user
    const std::string& dir = state_->dir;
    WriteFile(dir + "/basic.passwd", user + ':' + PasswordHash(password) + '\n');
    WriteFile(dir + "/digest.passwd", user + ':' + password + '\n');
    state_->port = UnusedPort();
    std::string config = "http_port 127.0.0.1:" + std::to_string(state_->port) + "\n";
    if (auth == ProxyAuth::DigestAndBasic) {
        config += std::string("auth_param digest program ") + kHelpers + "digest_file_auth " + dir +
                  "/digest.passwd\nauth_param digest realm dataaccess-digest\n"
                  "auth_param digest children 2\n";
    }
    config += std::string("auth_param basic program ") + kHelpers + "basic_ncsa_auth " + dir +
              "/basic.passwd\nauth_param basic realm dataaccess-basic\n"
              "auth_param basic children 2\n"
              "acl authed proxy_auth REQUIRED\n"
              "http_access allow authed\n"
              "http_access deny all\n"
              "cache deny all\n"
              "pid_filename " +
              dir +
              "/squid.pid\n"
              "cache_log " +
              dir +
              "/cache.log\n"
              "access_log stdio:" +
              dir +
              "/access.log\n"
              "cache_store_log none\n"
              "coredump_dir " +
              dir +
              "\n"
              "netdb_filename none\n"
              "pinger_enable off\n"
              "shutdown_lifetime 0 seconds\n"
              "visible_hostname dataaccess-test-proxy\n";
    WriteFile(dir + "/squid.conf", config);
    ChildOptions options;
    options.deadline = std::chrono::seconds(600);
    // squid names its shared memory segments after its service name, machine-wide: each proxy
    // gets its own (the directory's unique suffix), so that proxies of parallel tests can start.
    const std::string service = "dataaccess" + dir.substr(dir.rfind('-') + 1);
    // squid's output goes to a file, so that its helpers hold no pipe of the test's.
    state_->squid = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c",
                                 std::string("exec ") + kSquid + " -N -n " + service + " -f " +
                                     dir + "/squid.conf >" + dir + "/squid.out 2>&1"},
        options);
    for (int tries = 0; tries < 200; ++tries) {
        if (Accepts(state_->port)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string log = ReadFile(dir + "/squid.out") + ReadFile(dir + "/cache.log");
    state_->squid->Signal(SIGKILL);
    throw std::runtime_error("squid did not start:\n" + log);
}

SquidProxy::~SquidProxy() {
    if (state_->squid) {
        state_->squid->Signal(SIGTERM);
        state_->squid->Finish();
    }
    std::error_code ignored;
    std::filesystem::remove_all(state_->dir, ignored);
}

std::uint16_t SquidProxy::Port() const {
    return state_->port;
}

std::string SquidProxy::Url(const std::string& user, const std::string& password) const {
    return "http://" + user + ':' + password + "@127.0.0.1:" + std::to_string(state_->port);
}

std::string SquidProxy::AccessLog() const {
    return ReadFile(state_->dir + "/access.log");
}

} // namespace testsupport
