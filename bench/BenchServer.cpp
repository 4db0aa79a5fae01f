// The local servers of scripts/bench: the test server over plain HTTP, with request bodies read
// and dropped, so that a 1 GiB upload costs it no memory. A POST is answered with the size of the
// body it carried, any other request with the test server's canned replies. Several servers
// (--servers=N) let each client thread of a throughput benchmark have one of its own, since a
// server accepts its connections on a single thread.
//
//   bench_server [--servers=N] [--port-file=PATH] [--max-seconds=N]
//
// Prints "listening <base URL>" for each server, writes their ports to PATH (one a line) when
// given, and serves until SIGINT or SIGTERM, or for N seconds at most (900 by default) so that it
// never outlives its script.
#include "testsupport/TestServer.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

// MHD reads exactly Content-Length bytes before the request is answered, so the announced
// length is the number of body bytes that arrived; a chunked body (no length) reports -1.
testsupport::Reply Answer(const testsupport::RecordedRequest& request) {
    if (request.method != "POST") {
        return testsupport::CannedReply(request);
    }
    const auto length = request.Header("Content-Length");
    testsupport::Reply reply;
    reply.body = "received " + (length ? *length : std::string("-1")) + " bytes\n";
    return reply;
}

bool WritePortFile(const std::string& path, const std::vector<unsigned>& ports) {
    const std::string partial = path + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    bool written = true;
    for (const unsigned port : ports) {
        written = written && std::fprintf(file, "%u\n", port) > 0;
    }
    // Renamed into place whole, so that a reader never sees half a number.
    return std::fclose(file) == 0 && written && std::rename(partial.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string portFile;
    long maxSeconds = 900;
    long servers = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--servers=", 10) == 0) {
            servers = std::strtol(argv[i] + 10, nullptr, 10);
        } else if (std::strncmp(argv[i], "--port-file=", 12) == 0) {
            portFile = argv[i] + 12;
        } else if (std::strncmp(argv[i], "--max-seconds=", 14) == 0) {
            maxSeconds = std::strtol(argv[i] + 14, nullptr, 10);
        } else {
            std::fprintf(stderr, "usage: %s [--servers=N] [--port-file=PATH] [--max-seconds=N]\n",
                         argv[0]);
            return 2;
        }
    }
    if (maxSeconds <= 0) {
        maxSeconds = 900;
    }
    if (servers < 1 || servers > 64) {
        std::fprintf(stderr, "bench_server: --servers takes 1 to 64\n");
        return 2;
    }

    // Blocked before the server's threads start, so that they inherit the mask and the signals
    // reach the wait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        testsupport::ServerOptions options;
        options.handler = Answer;
        options.recordBodies = false;
        std::vector<std::unique_ptr<testsupport::TestServer>> running;
        std::vector<unsigned> ports;
        for (long i = 0; i < servers; ++i) {
            running.push_back(std::make_unique<testsupport::TestServer>(options));
            ports.push_back(running.back()->Port());
            std::printf("listening %s\n", running.back()->BaseUrl().c_str());
        }
        std::fflush(stdout);
        if (!portFile.empty() && !WritePortFile(portFile, ports)) {
            std::perror(portFile.c_str());
            return 1;
        }

        // Until a stop signal or the time limit, dropping the servers' request records once a
        // second so that a long throughput run does not pile them up.
        std::size_t requests = 0;
        int signal = -1;
        for (long waited = 0; waited < maxSeconds && signal <= 0; ++waited) {
            const timespec second{1, 0};
            signal = sigtimedwait(&stopSignals, nullptr, &second);
            for (const auto& server : running) {
                requests += server->RequestCount();
                server->Clear();
            }
        }
        std::printf("stopping (%s) after about %zu requests\n",
                    signal > 0 ? strsignal(signal) : "time limit", requests);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_server: %s\n", error.what());
        return 1;
    }
    return 0;
}
