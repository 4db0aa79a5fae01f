// dataaccess-service: a stand-in for the cloud service on 127.0.0.1. Every request, on any path
// and with any method, is answered with a JSON document describing what arrived, so that a host
// can see exactly what the library sent; or, to rehearse error replies, with a fixed status and
// a fixed body.
#include "Describe.h"

#include "testsupport/Sockets.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

namespace {

constexpr const char* kDescription =
    "dataaccess-service stands in for the cloud service on 127.0.0.1. It answers every path\n"
    "and every method with 200 and a JSON document describing the request: method, target,\n"
    "path, query, the catalogue actions the path belongs to, the header lines in order, the\n"
    "body's length and SHA-256 and, for multipart bodies, each part. It runs until SIGINT or\n"
    "SIGTERM; its first line on standard output is \"listening on <base URL>\".\n"
    "With --status and --body it answers every request with that status and those bytes\n"
    "instead, so that a host can rehearse error replies.\n";

constexpr const char* kFooter = R"(Examples:
  dataaccess-service --port 8080 --log
  dataaccess-service --https --ca-out ca.pem     # then: -p capath=ca.pem on the host
  dataaccess-service --read-rate 20M             # watch an upload's progress
  dataaccess-service --status 503 --body busy.json  # every request gets 503 and busy.json

Exit status: 0 when stopped by SIGINT or SIGTERM; 1 when it cannot start (the port is in use,
a file cannot be read or written); 2 for a command line it does not understand.)";

constexpr int kUsageError = 2;

struct Settings {
    int port = 0;
    bool https = false;
    std::string caOut = "dataaccess-service-ca.pem";
    int delayMs = 0;
    std::size_t readRate = 0;
    bool log = false;
    std::optional<int> status;       // every reply's status instead of 200
    std::optional<std::string> body; // every reply's body instead of the description
};

// The handler's view of the server, set once it runs. Requests are described as they come, so
// the server's own record of them is cleared each time: a long run, or an upload of hundreds of
// megabytes, does not keep every body in memory.
std::atomic<testsupport::TestServer*> g_server{nullptr};

testsupport::Reply Answer(const Settings& settings, const testsupport::RecordedRequest& request) {
    if (testsupport::TestServer* server = g_server.load()) {
        server->Clear();
    }
    const nlohmann::ordered_json description = service::DescribeRequest(request);
    if (settings.log) {
        const auto& catalogue = description["catalogue"];
        std::string actions;
        if (catalogue.contains("actionsForMethod")) {
            for (const auto& number : catalogue["actionsForMethod"]) {
                actions += (actions.empty() ? ", actions " : ",") + number.dump();
            }
        }
        std::fprintf(stderr, "%s %s: body %zu bytes, catalogue %s%s\n", request.method.c_str(),
                     request.target.c_str(), request.body.size(),
                     catalogue["match"].get<std::string>().c_str(), actions.c_str());
    }
    testsupport::Reply reply;
    reply.status = settings.status.value_or(200);
    if (settings.body) {
        reply.body = *settings.body;
    } else {
        reply.headers.emplace_back("Content-Type", "application/json");
        // Texts that are not UTF-8 (a header value, a path) are shown with replacement characters.
        reply.body =
            description.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        reply.body += '\n';
    }
    reply.delayMs = settings.delayMs;
    return reply;
}

bool WriteFile(const std::string& path, const std::string& contents) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << contents;
    file.close();
    return !file.fail();
}

std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string contents{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (!file.is_open() || file.bad()) {
        return std::nullopt;
    }
    return contents;
}

// Whether something else listens on the port of 127.0.0.1 already. Bound the way the server
// binds (SO_REUSEADDR), so a port whose last connections linger in TIME_WAIT is not taken for
// one in use.
bool PortInUse(int port) {
    const testsupport::UniqueFd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int reuse = 1;
    const sockaddr_in address = testsupport::Loopback(static_cast<std::uint16_t>(port));
    return probe.Valid() &&
           setsockopt(probe.Get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) == 0 &&
           bind(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
           errno == EADDRINUSE;
}

int Run(const Settings& settings) {
    // Blocked before the server starts its threads, which inherit the mask: the signals are
    // taken by sigwait below and by no other thread.
    // A background job of a script starts with SIGINT ignored, and an ignored signal never
    // reaches sigwait: the default disposition is restored first.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0 ||
        std::signal(SIGINT, SIG_DFL) == SIG_ERR || std::signal(SIGTERM, SIG_DFL) == SIG_ERR) {
        std::fprintf(stderr, "dataaccess-service: cannot block SIGINT and SIGTERM\n");
        return 1;
    }

    if (settings.port != 0 && PortInUse(settings.port)) {
        std::fprintf(stderr, "dataaccess-service: port %d of 127.0.0.1 is in use\n", settings.port);
        return 1;
    }

    testsupport::ServerOptions options;
    options.tls = settings.https;
    options.readBytesPerSecond = settings.readRate;
    options.port = static_cast<std::uint16_t>(settings.port);
    options.handler = [&settings](const testsupport::RecordedRequest& request) {
        return Answer(settings, request);
    };
    if (settings.https && !WriteFile(settings.caOut, testsupport::GetTestPki().caCertPem)) {
        std::fprintf(stderr, "dataaccess-service: cannot write the CA certificate to '%s'\n",
                     settings.caOut.c_str());
        return 1;
    }

    testsupport::TestServer server(std::move(options));
    g_server.store(&server);
    std::printf("listening on %s\n", server.BaseUrl().c_str());
    if (settings.https) {
        std::printf("CA certificate in %s\n", settings.caOut.c_str());
    }
    std::fflush(stdout);

    int received = 0;
    if (sigwait(&stopSignals, &received) != 0) {
        std::fprintf(stderr, "dataaccess-service: sigwait failed\n");
    }
    g_server.store(nullptr);
    if (settings.log) {
        std::fprintf(stderr, "stopping on %s\n", received == SIGINT ? "SIGINT" : "SIGTERM");
    }
    return 0; // the server stops here: requests in progress end early
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app(kDescription, "dataaccess-service");
    app.footer(kFooter);
    app.get_formatter()->column_width(30);

    Settings settings;
    app.add_option("--port", settings.port, "Port of 127.0.0.1 to listen on; 0: any free one")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    app.add_flag("--https", settings.https,
                 "Serve TLS with a certificate for 127.0.0.1 and localhost, made at start");
    app.add_option("--ca-out", settings.caOut,
                   "With --https: where to write the CA certificate (the host's \"capath\")")
        ->type_name("FILE")
        ->capture_default_str();
    app.add_option("--delay-ms", settings.delayMs, "Wait this long before each reply")
        ->type_name("MS")
        ->check(CLI::Range(0, 600000))
        ->capture_default_str();
    app.add_option("--read-rate", settings.readRate,
                   "Read request bodies at about this many bytes a second (suffixes k, M, G: "
                   "powers of 1024); 0: no limit")
        ->type_name("BYTES_PER_SECOND")
        ->transform(CLI::AsSizeValue(false))
        ->capture_default_str();
    app.add_flag("--log", settings.log, "Print one line per request on standard error");
    app.add_option("--status", settings.status,
                   "Answer every request with this status instead of 200")
        ->type_name("CODE")
        ->check(CLI::Range(100, 599));
    std::string bodyPath;
    app.add_option("--body", bodyPath,
                   "Answer every request with the bytes of FILE instead of the JSON description")
        ->type_name("FILE")
        ->check(CLI::ExistingFile);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? 0 : kUsageError;
    }
    if (!bodyPath.empty()) {
        settings.body = ReadFile(bodyPath);
        if (!settings.body) {
            std::fprintf(stderr, "dataaccess-service: cannot read '%s'\n", bodyPath.c_str());
            return 1;
        }
    }
    try {
        return Run(settings);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dataaccess-service: %s\n", e.what());
        return 1;
    }
}
