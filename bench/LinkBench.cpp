// Round trips per request over a simulated wide-area link: the test server behind a relay that
// holds every chunk for half a round trip each way (DelayProxy). For HTTP and HTTPS: the
// library (SyncRequest of a GET action), raw libcurl with a fresh handle per request, and raw
// libcurl reusing one handle. Each kind has a relay of its own, so that its first request meets
// a cold link and its connections can be counted. Figures are milliseconds divided by the RTT:
// the first request, and the median of the requests after it; beside them, how many of the
// requests after the first rode a kept connection, as the client itself tells it.
//
//   bench_link [--rtt-ms=N] [--requests=N]
//
// --requests is the number of requests after the first (15 by default); the RTT is 40 ms by
// default. Prints its table and targets on standard output, failures on standard error.
#include "DelayProxy.h"
#include "DeviceInfoGet.h"
#include "RawCurl.h"
#include "Report.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kTargetRoundTrips = 1.15; // the library, after its first call

struct Options {
    long rttMs = 40;
    long requests = 15;
};

// One kind of request over its own relay, with its times in milliseconds.
struct Kind {
    std::string label;
    bool tls = false;
    const char* model; // what the link alone costs a request, in round trips: first, rest
    std::unique_ptr<bench::DelayProxy> relay;
    std::function<std::string()> request; // empty when it succeeded, otherwise what happened
    std::function<bool()> lastReused;     // null when the client cannot tell
    double firstMs = bench::kNotMeasured;
    std::vector<double> restMs;
    int restReused = 0;
    std::string failure;
};

// Runs one request of `kind` and keeps its time; false once the kind has failed.
bool Time(Kind& kind, bool first) {
    if (!kind.failure.empty()) {
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    kind.failure = kind.request();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (!kind.failure.empty()) {
        std::fprintf(stderr, "bench_link: %s over %s: %s\n", kind.label.c_str(),
                     kind.tls ? "HTTPS" : "HTTP", kind.failure.c_str());
        return false;
    }
    if (first) {
        kind.firstMs = took.count();
    } else {
        kind.restMs.push_back(took.count());
        kind.restReused += kind.lastReused && kind.lastReused() ? 1 : 0;
    }
    return true;
}

std::vector<Kind> MakeKinds(const testsupport::TestServer& http,
                            const testsupport::TestServer& https, const std::string& caFile,
                            std::chrono::microseconds rtt) {
    std::vector<Kind> kinds;
    for (const bool tls : {false, true}) {
        const std::uint16_t port = tls ? https.Port() : http.Port();
        const std::string ca = tls ? caFile : std::string();
        for (int which = 0; which < 3; ++which) {
            Kind kind;
            kind.tls = tls;
            kind.relay = std::make_unique<bench::DelayProxy>(port, rtt);
            const std::string base = kind.relay->BaseUrl(tls);
            // TCP handshake, (TLS 1.3 handshake,) request and response; only the last once a
            // connection is kept.
            const char* kept = tls ? "3, 1" : "2, 1";
            if (which == 0) {
                kind.label = "library (SyncRequest)";
                kind.model = kept;
                auto param = std::make_shared<const CApiParam>(bench::LibraryParams(ca));
                kind.request = [param, base] { return bench::LibraryGet(*param, base, RC_OK); };
                kind.lastReused = bench::LibraryLastReused;
            } else if (which == 1) {
                kind.label = "raw libcurl, fresh handle";
                kind.model = tls ? "3, 3" : "2, 2";
                const std::string url = bench::RawUrl(base);
                kind.request = [url, ca] {
                    std::string body;
                    return bench::Outcome(bench::FreshGet(url, ca, body), CURLE_OK, body);
                };
            } else {
                kind.label = "raw libcurl, reused handle";
                kind.model = kept;
                auto handle = std::make_shared<bench::ReusedHandle>(bench::RawUrl(base), ca);
                kind.request = [handle] { return handle->Get(); };
                kind.lastReused = [handle] { return handle->LastReused(); };
            }
            kinds.push_back(std::move(kind));
        }
    }
    return kinds;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strncmp(arg, "--rtt-ms=", 9) == 0) {
            options.rttMs = std::strtol(arg + 9, nullptr, 10);
        } else if (std::strncmp(arg, "--requests=", 11) == 0) {
            options.requests = std::strtol(arg + 11, nullptr, 10);
        } else {
            return false;
        }
    }
    return options.rttMs > 0 && options.rttMs <= 1000 && options.requests > 0 &&
           options.requests <= 1000;
}

void Tabulate(const std::vector<Kind>& kinds, const Options& options, bench::Report& report) {
    const double rtt = static_cast<double>(options.rttMs);
    report.Line("Over a simulated link: RTT %ld ms, a relay on 127.0.0.1 in front of the test "
                "server.",
                options.rttMs);
    report.Line("Per request: milliseconds, and the same in round trips (ms / RTT); \"rest\" is "
                "the median of the %ld requests",
                options.requests);
    report.Line("after the first. Model: what the link alone costs (first, rest), in round trips. "
                "Reused: requests after");
    report.Line("the first that rode a kept connection (GetLastCallInfo, CURLINFO_NUM_CONNECTS). "
                "Connections: the relay's");
    report.Line("count over all %ld requests of the row.", options.requests + 1);
    report.Line("  %-30s %9s %7s %9s %7s %7s %7s %12s", "", "first ms", "RTT", "rest ms", "RTT",
                "model", "reused", "connections");
    bool tls = true;
    for (const Kind& kind : kinds) {
        if (kind.tls != tls) {
            tls = kind.tls;
            report.Line(
                tls ? "HTTPS: the test CA as \"capath\" (library), CURLOPT_CAINFO (raw libcurl)"
                    : "HTTP");
        }
        const double rest = kind.failure.empty() ? bench::Median(kind.restMs) : bench::kNotMeasured;
        const double first = kind.failure.empty() ? kind.firstMs : bench::kNotMeasured;
        const std::string reused = kind.lastReused ? std::to_string(kind.restReused) : "-";
        report.Line("  %-30s %9s %7s %9s %7s %7s %7s %12zu", kind.label.c_str(),
                    bench::Figure(first, "%.1f").c_str(),
                    bench::Figure(first / rtt, "%.2f").c_str(), bench::Figure(rest, "%.1f").c_str(),
                    bench::Figure(rest / rtt, "%.2f").c_str(), kind.model, reused.c_str(),
                    kind.relay->ConnectionsAccepted());
        if (!kind.failure.empty()) {
            report.Line("    failed: %s", kind.failure.c_str());
        }
    }
    for (const Kind& kind : kinds) {
        if (kind.label.rfind("library", 0) != 0) {
            continue;
        }
        const double rest = kind.failure.empty() ? bench::Median(kind.restMs) : bench::kNotMeasured;
        char what[160];
        std::snprintf(what, sizeof what, "link %s: library after the first call <= %.2f RTT",
                      kind.tls ? "HTTPS" : "HTTP", kTargetRoundTrips);
        report.Target(what, rest / rtt, bench::Limit::AtMost, kTargetRoundTrips, "%.2f RTT");
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--rtt-ms=1..1000] [--requests=1..1000]\n", argv[0]);
        return 2;
    }
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        std::fprintf(stderr, "bench_link: curl_global_init failed\n");
        return 1;
    }
    bench::Report report;
    try {
        testsupport::TestServer http;
        testsupport::ServerOptions tlsOptions;
        tlsOptions.tls = true;
        testsupport::TestServer https(tlsOptions);
        const std::string caFile =
            testsupport::WriteTempFile("test-ca.pem", testsupport::GetTestPki().caCertPem);
        std::vector<Kind> kinds =
            MakeKinds(http, https, caFile, std::chrono::milliseconds(options.rttMs));

        // The first requests in a fixed order, so that the library's first call over HTTP is
        // the process's first call; then rounds of one request of each kind, in an order
        // shuffled from round to round so that no kind always follows the same one.
        for (Kind& kind : kinds) {
            Time(kind, true);
        }
        std::vector<std::size_t> order(kinds.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::mt19937 shuffler(20240611u);
        for (long round = 0; round < options.requests; ++round) {
            std::shuffle(order.begin(), order.end(), shuffler);
            for (const std::size_t i : order) {
                Time(kinds[i], false);
            }
        }
        Tabulate(kinds, options, report);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_link: %s\n", error.what());
        curl_global_cleanup();
        return 1;
    }
    curl_global_cleanup();
    report.Finish("round trips per request over a simulated link");
    return 0;
}
