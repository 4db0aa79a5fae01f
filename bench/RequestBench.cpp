// Per-request cost of the library against raw libcurl doing the same transfer on the same local
// test server: HTTP, HTTPS with a large and a one-certificate CA bundle, throughput with several
// threads, and one large response with its peak memory. Google Benchmark's table of the runs goes
// to standard error while they run; the tables and targets worked out from them are printed on
// standard output at the end. --external-http=URL,... adds throughput runs against servers in
// another process (one URL per client thread).
//
// Per-request comparisons run as one benchmark per protocol (over HTTPS, raw libcurl's fresh
// handles in one of their own) whose rounds make one request of each kind, in a shuffled order, so
// that every kind sees the same machine state; each kind's figure is the median of its requests.
// The machine's noise over seconds then cancels out of the ratios.
#include "DataAccess/DataAccess.h"
#include "BigResponse.h"
#include "DeviceInfoGet.h"
#include "RawCurl.h"
#include "Report.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"
#include "http/CurlHandles.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Figure;
using bench::Limit;
using bench::Ratio;

constexpr std::size_t kBigBody = 256u * 1024 * 1024;
constexpr int kRepetitions = 3;
constexpr double kThreadsMinTime = 1.0; // seconds per run of a thread-count benchmark
constexpr int kMaxThreads = 8;
constexpr int kHttpRounds = 1500;     // a round is one request of each kind
constexpr int kHttpsRounds = 1000;    // the library and reused handles: a kept connection each
constexpr int kHttpsFreshRounds = 50; // a raw libcurl request with the large bundle is slow
constexpr int kRefusedRounds = 30;
constexpr double kMiB = 1024.0 * 1024.0;
// The kinds of the throughput benchmarks: the library, raw libcurl with a fresh handle per
// request, and raw libcurl with one handle per thread.
constexpr const char* kThroughputKinds[] = {"library", "curl_fresh", "curl_reused"};

// ---------------------------------------------------------------------------------------------
// What every benchmark shares: the servers and the CA bundles, made once before any runs.

struct Bundles {
    std::string oneCert; // the test CA alone
    std::string large;   // the system bundle with the test CA appended
    std::string system;  // libcurl's default bundle, which does not hold the test CA
    std::size_t largeBytes = 0;
    int largeCerts = 0;
};

struct Environment {
    std::unique_ptr<testsupport::TestServer> http;
    std::unique_ptr<testsupport::TestServer> https;
    // One HTTP server for each thread of the throughput benchmarks: a server accepts its
    // connections on one thread, which would otherwise cap the figures.
    std::vector<std::unique_ptr<testsupport::TestServer>> perThread;
    std::vector<std::string> externalHttp; // base URLs of servers in another process, when given
    Bundles bundles;
};

Environment* gEnv = nullptr;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int CountCertificates(const std::string& pem) {
    int count = 0;
    for (std::size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
         at = pem.find("-----BEGIN CERTIFICATE-----", at + 1)) {
        ++count;
    }
    return count;
}

std::string CurlDefaultBundle() {
    std::string path;
    const dataaccess::EasyHandle easy(curl_easy_init());
    char* text = nullptr;
    if (easy && curl_easy_getinfo(easy.get(), CURLINFO_CAINFO, &text) == CURLE_OK &&
        text != nullptr) {
        path = text;
    }
    return path;
}

Bundles MakeBundles() {
    const std::string& ca = testsupport::GetTestPki().caCertPem;
    Bundles b;
    b.oneCert = testsupport::WriteTempFile("test-ca.pem", ca);
    b.system = CurlDefaultBundle();
    std::string large = b.system.empty() ? std::string() : ReadFile(b.system);
    if (!large.empty() && large.back() != '\n') {
        large += '\n';
    }
    large += ca;
    b.large = testsupport::WriteTempFile("system-and-test-ca.pem", large);
    b.largeBytes = large.size();
    b.largeCerts = CountCertificates(large);
    return b;
}

// ---------------------------------------------------------------------------------------------
// Failures seen by the benchmark bodies, so that the summary leaves their figures out.

std::mutex gFailedMutex;
std::set<std::string> gFailed;

void Fail(benchmark::State& state, const std::string& name, const std::string& why) {
    {
        const std::lock_guard<std::mutex> lock(gFailedMutex);
        gFailed.insert(name);
    }
    state.SkipWithError(why.c_str());
}

bool Failed(const std::string& name) {
    const std::lock_guard<std::mutex> lock(gFailedMutex);
    return gFailed.count(name) != 0;
}

// ---------------------------------------------------------------------------------------------
// Paired per-request comparisons.

using Request = std::function<std::string()>;

struct Kind {
    std::string name; // counter name: "<name>_us"
    Request request;
};

Kind LibraryKind(const std::string& name, const std::string& base, const std::string& caPath,
                 RESULTCODE expected) {
    auto param = std::make_shared<const CApiParam>(bench::LibraryParams(caPath));
    return {name, [param, base, expected] { return bench::LibraryGet(*param, base, expected); }};
}

Kind CurlFreshKind(const std::string& name, const std::string& base, const std::string& caInfo,
                   CURLcode expected) {
    const std::string url = bench::RawUrl(base);
    return {name, [url, caInfo, expected] {
                std::string body;
                return bench::Outcome(bench::FreshGet(url, caInfo, body), expected, body);
            }};
}

Kind CurlReusedKind(const std::string& name, const std::string& base, const std::string& caInfo) {
    auto handle = std::make_shared<bench::ReusedHandle>(bench::RawUrl(base), caInfo);
    return {name, [handle] { return handle->Get(); }};
}

// Each iteration is one round: one request of every kind, in an order shuffled from round to
// round (a fixed order would give each kind the same predecessor, whose after-effects, such as
// the server's thread for the last connection still ending, would always fall on it). Each
// kind's median time per request, in microseconds, becomes a counter.
void Paired(benchmark::State& state, const std::string& name,
            const std::function<std::vector<Kind>()>& makeKinds) {
    std::vector<Kind> kinds = makeKinds(); // reused handles connect on their first request
    std::vector<std::vector<double>> micros(kinds.size());
    std::vector<std::size_t> order(kinds.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::mt19937 shuffler(20240611u);
    for (auto _ : state) {
        std::shuffle(order.begin(), order.end(), shuffler);
        std::string failure;
        for (std::size_t k = 0; k < kinds.size() && failure.empty(); ++k) {
            const std::size_t i = order[k];
            const auto start = std::chrono::steady_clock::now();
            failure = kinds[i].request();
            const std::chrono::duration<double, std::micro> took =
                std::chrono::steady_clock::now() - start;
            micros[i].push_back(took.count());
            if (!failure.empty()) {
                failure = kinds[i].name + ": " + failure;
            }
        }
        if (!failure.empty()) {
            Fail(state, name, failure);
            break;
        }
    }
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        state.counters[kinds[i].name + "_us"] = bench::Median(micros[i]);
    }
}

// ---------------------------------------------------------------------------------------------
// Throughput with several threads, and one large response.

// Requests of one kind, one after another, on each of the benchmark's threads.
void Throughput(benchmark::State& state, const std::string& name, const Kind& kind) {
    for (auto _ : state) {
        const std::string failure = kind.request();
        if (!failure.empty()) {
            Fail(state, name, failure);
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// One 256 MiB response per iteration, each in a process of its own (BigResponse.h); the time of
// an iteration is the transfer's alone. A growth below the body, which must have been resident
// whole, would mean the reading is wrong; the run then fails.
void BigResponse(benchmark::State& state, const std::string& name, bool library) {
    double worstGrowth = 0;
    for (auto _ : state) {
        const bench::BigReading reading =
            bench::MeasureBigResponse(library, gEnv->http->BaseUrl(), kBigBody);
        std::string failure = reading.failure;
        if (failure.empty() && reading.peakGrowthBytes < 0.95 * static_cast<double>(kBigBody)) {
            failure = "peak growth below the body: the reading is wrong (" +
                      std::to_string(static_cast<long long>(reading.peakGrowthBytes / kMiB)) +
                      " MiB)";
        }
        if (!failure.empty()) {
            Fail(state, name, failure);
            break;
        }
        state.SetIterationTime(reading.seconds);
        worstGrowth = std::max(worstGrowth, reading.peakGrowthBytes);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBigBody));
    state.counters["peak_growth_MiB"] = worstGrowth / kMiB;
    state.counters["growth_per_body"] = worstGrowth / static_cast<double>(kBigBody);
}

// ---------------------------------------------------------------------------------------------
// Registration.

// Times are wall-clock times, or with `manualTime` what the body gives as each iteration's.
benchmark::internal::Benchmark*
Add(const std::string& name, std::function<void(benchmark::State&)> body, bool manualTime = false) {
    benchmark::internal::Benchmark* added =
        benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) {
            // Keeps the servers' request records small.
            if (state.thread_index() == 0) {
                gEnv->http->Clear();
                gEnv->https->Clear();
                for (const auto& server : gEnv->perThread) {
                    server->Clear();
                }
            }
            body(state);
        });
    if (manualTime) {
        added->UseManualTime();
    } else {
        added->UseRealTime();
    }
    return added->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
}

void RegisterAll() {
    const std::string http = gEnv->http->BaseUrl();
    const std::string https = gEnv->https->BaseUrl();
    const Bundles b = gEnv->bundles;

    Add("http/paired",
        [=](benchmark::State& s) {
            Paired(s, "http/paired", [=] {
                return std::vector<Kind>{LibraryKind("library", http, "", RC_OK),
                                         CurlFreshKind("curl_fresh", http, "", CURLE_OK),
                                         CurlReusedKind("curl_reused", http, "")};
            });
        })
        ->Iterations(kHttpRounds)
        ->Unit(benchmark::kMicrosecond);

    // Over HTTPS the fresh handles, a full handshake and (for raw libcurl) a bundle parse each,
    // take a hundred times as long as the rest: they run apart, so that the kinds on kept
    // connections, whose ratio is close to its target, get twenty times the rounds.
    Add("https/paired",
        [=](benchmark::State& s) {
            Paired(s, "https/paired", [=] {
                return std::vector<Kind>{LibraryKind("large_library", https, b.large, RC_OK),
                                         LibraryKind("one_library", https, b.oneCert, RC_OK),
                                         CurlReusedKind("large_curl_reused", https, b.large),
                                         CurlReusedKind("one_curl_reused", https, b.oneCert)};
            });
        })
        ->Iterations(kHttpsRounds)
        ->Unit(benchmark::kMicrosecond);

    Add("https_fresh/paired",
        [=](benchmark::State& s) {
            Paired(s, "https_fresh/paired", [=] {
                return std::vector<Kind>{
                    CurlFreshKind("large_curl_fresh", https, b.large, CURLE_OK),
                    CurlFreshKind("one_curl_fresh", https, b.oneCert, CURLE_OK)};
            });
        })
        ->Iterations(kHttpsFreshRounds)
        ->Unit(benchmark::kMillisecond);

    // libcurl's default bundle does not hold the test CA: verification fails after the full
    // handshake, which still costs what a successful one does, plus the bundle.
    Add("https_default/paired",
        [=](benchmark::State& s) {
            Paired(s, "https_default/paired", [=] {
                return std::vector<Kind>{
                    LibraryKind("library", https, "", RC_CERT_ERROR),
                    CurlFreshKind("curl_fresh", https, "", CURLE_PEER_FAILED_VERIFICATION)};
            });
        })
        ->Iterations(kRefusedRounds)
        ->Unit(benchmark::kMillisecond);

    // Each thread of a throughput benchmark sends to its own server, from this list.
    struct ServerList {
        const char* prefix;
        std::vector<std::string> bases;
    };
    std::vector<std::string> own;
    for (const auto& server : gEnv->perThread) {
        own.push_back(server->BaseUrl());
    }
    std::vector<ServerList> lists{{"http_threads_shared", {http}}, {"http_threads", own}};
    if (!gEnv->externalHttp.empty()) {
        lists.push_back({"http_threads_external", gEnv->externalHttp});
    }
    for (const ServerList& list : lists) {
        for (const char* who : kThroughputKinds) {
            const std::string name = std::string(list.prefix) + "/" + who;
            const std::string kind = who;
            const std::vector<std::string> bases = list.bases;
            Add(name,
                [=](benchmark::State& s) {
                    const std::string& base =
                        bases[static_cast<std::size_t>(s.thread_index()) % bases.size()];
                    // Made on the benchmark's own thread: a reused handle is that thread's.
                    Throughput(s, name,
                               kind == "library"      ? LibraryKind(kind, base, "", RC_OK)
                               : kind == "curl_fresh" ? CurlFreshKind(kind, base, "", CURLE_OK)
                                                      : CurlReusedKind(kind, base, ""));
                })
                ->ThreadRange(1, kMaxThreads)
                ->MinTime(kThreadsMinTime)
                ->Unit(benchmark::kMicrosecond);
        }
    }

    for (const bool library : {true, false}) {
        const std::string name = library ? "big_256MiB/library" : "big_256MiB/curl_fresh";
        Add(
            name, [=](benchmark::State& s) { BigResponse(s, name, library); }, true)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
}

// ---------------------------------------------------------------------------------------------
// The summary: medians of the repetitions, by benchmark name and thread count.

struct Figures {
    double secondsPerIteration = 0;
    double itemsPerSecond = 0;
    std::map<std::string, double> counters;
};

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal: scripts/bench keeps this output in a file. It goes to
    // standard error, leaving standard output to the final tables.
    CollectingReporter() : ConsoleReporter(isatty(STDERR_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration;
            if (!median && !single) {
                continue;
            }
            const std::string key = Key(run.run_name.function_name, static_cast<int>(run.threads));
            if (single && figures_.count(key) != 0) {
                continue; // the median of the repetitions is reported after them
            }
            Figures f;
            f.secondsPerIteration =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            for (const auto& [counter, value] : run.counters) {
                f.counters[counter] = value.value;
            }
            const auto items = run.counters.find("items_per_second");
            f.itemsPerSecond = items != run.counters.end() ? items->second.value : -1;
            figures_[key] = f;
        }
    }

    // The figures of a benchmark that ran without failing, or null.
    const Figures* Find(const std::string& name, int threads = 1) const {
        if (Failed(name)) {
            return nullptr;
        }
        const auto found = figures_.find(Key(name, threads));
        return found != figures_.end() ? &found->second : nullptr;
    }

private:
    static std::string Key(const std::string& name, int threads) {
        return name + "#" + std::to_string(threads);
    }

    std::map<std::string, Figures> figures_;
};

// The figures by benchmark name; kNotMeasured when the benchmark did not run or failed.
struct Results {
    const CollectingReporter& reporter;

    double Counter(const std::string& name, const std::string& counter) const {
        const Figures* f = reporter.Find(name);
        if (f == nullptr) {
            return bench::kNotMeasured;
        }
        const auto found = f->counters.find(counter);
        return found != f->counters.end() ? found->second : bench::kNotMeasured;
    }
    double Seconds(const std::string& name) const {
        const Figures* f = reporter.Find(name);
        return f != nullptr ? f->secondsPerIteration : bench::kNotMeasured;
    }
    double Rate(const std::string& name, int threads) const {
        const Figures* f = reporter.Find(name, threads);
        return f != nullptr && f->itemsPerSecond > 0 ? f->itemsPerSecond : bench::kNotMeasured;
    }
};

// The cores this process may run on, as nproc counts them.
int UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0
               ? CPU_COUNT(&set)
               : static_cast<int>(std::thread::hardware_concurrency());
}

// The per-request figures of one protocol and trust store, in microseconds.
struct PerRequest {
    std::string label;
    double library;
    double fresh;
    double reused;
};

// Three decimals for a ratio below 0.1, two otherwise.
const char* SmallRatio(double ratio) {
    return ratio < 0.1 ? "%.3f" : "%.2f";
}

void PerRequestTable(const Results& results, bench::Report& report) {
    const Bundles& b = gEnv->bundles;
    const std::vector<PerRequest> rows{
        {"HTTP", results.Counter("http/paired", "library_us"),
         results.Counter("http/paired", "curl_fresh_us"),
         results.Counter("http/paired", "curl_reused_us")},
        {"HTTPS, system bundle + test CA (" + std::to_string(b.largeCerts) + " certs, " +
             std::to_string(b.largeBytes / 1024) + " KiB)",
         results.Counter("https/paired", "large_library_us"),
         results.Counter("https_fresh/paired", "large_curl_fresh_us"),
         results.Counter("https/paired", "large_curl_reused_us")},
        {"HTTPS, the test CA alone", results.Counter("https/paired", "one_library_us"),
         results.Counter("https_fresh/paired", "one_curl_fresh_us"),
         results.Counter("https/paired", "one_curl_reused_us")},
        {"HTTPS, default trust store (certificate refused)",
         results.Counter("https_default/paired", "library_us"),
         results.Counter("https_default/paired", "curl_fresh_us"), bench::kNotMeasured},
    };
    report.Line("Per request on 127.0.0.1, microseconds: the median of each kind's requests, "
                "median of %d runs; rounds of",
                kRepetitions);
    report.Line("one request of each kind: HTTP %d, HTTPS %d (raw fresh handles: %d, apart from "
                "the others).",
                kHttpRounds, kHttpsRounds, kHttpsFreshRounds);
    report.Line("\"capath\" for the library, CURLOPT_CAINFO for raw libcurl; the default trust "
                "store is %s.",
                b.system.empty() ? "(none)" : b.system.c_str());
    if (b.largeCerts < 10) {
        report.Line("(warning: the system bundle is missing or small; install ca-certificates)");
    }
    report.Line("  %-52s %9s %9s %10s %10s %10s", "", "library", "raw fresh", "raw reused",
                "lib/fresh", "lib/reused");
    for (const PerRequest& row : rows) {
        const char* format = row.library >= 1000 ? "%.0f" : "%.1f";
        report.Line("  %-52s %9s %9s %10s %10s %10s", row.label.c_str(),
                    Figure(row.library, format).c_str(), Figure(row.fresh, format).c_str(),
                    Figure(row.reused, format).c_str(),
                    Figure(Ratio(row.library, row.fresh), SmallRatio(Ratio(row.library, row.fresh)))
                        .c_str(),
                    Figure(Ratio(row.library, row.reused), "%.2f").c_str());
    }
    report.Line("  %-52s %9s", "library: system bundle + test CA / test CA alone",
                Figure(Ratio(rows[1].library, rows[2].library), "%.2f").c_str());

    report.Target("HTTP: library / raw libcurl fresh handle <= 1.05",
                  Ratio(rows[0].library, rows[0].fresh), Limit::AtMost, 1.05, "%.2fx");
    report.Target("HTTP: library / raw libcurl reused handle <= 1.3",
                  Ratio(rows[0].library, rows[0].reused), Limit::AtMost, 1.3, "%.2fx");
    report.Target("HTTPS system bundle + test CA: library / raw libcurl reused handle <= 1.3",
                  Ratio(rows[1].library, rows[1].reused), Limit::AtMost, 1.3, "%.2fx");
    report.Target("HTTPS system bundle + test CA: raw fresh handle / library >= 8",
                  Ratio(rows[1].fresh, rows[1].library), Limit::AtLeast, 8, "%.1fx");
    report.Target("HTTPS library: system bundle + test CA / test CA alone <= 1.3",
                  Ratio(rows[1].library, rows[2].library), Limit::AtMost, 1.3, "%.2fx");
}

void ThroughputTable(const Results& results, bench::Report& report) {
    struct Group {
        const char* prefix;
        const char* title;
    };
    const Group groups[] = {
        {"http_threads_external", "one server for each thread, in another process"},
        {"http_threads", "one server for each thread, in this process"},
        {"http_threads_shared", "one server for all threads, in this process"},
    };
    report.Blank();
    report.Line("HTTP throughput on 127.0.0.1, requests/s (in brackets: over 1 thread)");
    report.Line("  %-40s %10s %15s %15s %15s", "", "1 thread", "2 threads", "4 threads",
                "8 threads");
    for (const Group& g : groups) {
        if (std::strcmp(g.prefix, "http_threads_external") == 0 && gEnv->externalHttp.empty()) {
            continue;
        }
        report.Line("%s", g.title);
        for (const char* who : kThroughputKinds) {
            const std::string name = std::string(g.prefix) + "/" + who;
            const double single = results.Rate(name, 1);
            std::string cells;
            for (int threads = 2; threads <= kMaxThreads; threads *= 2) {
                const double rate = results.Rate(name, threads);
                const std::string cell =
                    Figure(rate, "%.0f") + " (" + Figure(Ratio(rate, single), "%.2fx") + ")";
                char padded[32];
                std::snprintf(padded, sizeof padded, " %15s", cell.c_str());
                cells += padded;
            }
            report.Line("  %-40s %10s%s", who, Figure(single, "%.0f").c_str(), cells.c_str());
        }
    }

    const char* group = gEnv->externalHttp.empty() ? "http_threads" : "http_threads_external";
    const std::string what =
        std::string("HTTP library 8 threads / 1 thread >= 5 (server per thread, ") +
        (gEnv->externalHttp.empty() ? "this" : "other") + " process)";
    const int cores = UsableCores();
    if (cores < kMaxThreads) {
        report.NotApplicable(what, std::to_string(cores) + " cores");
    } else {
        const std::string name = std::string(group) + "/library";
        report.Target(what, Ratio(results.Rate(name, kMaxThreads), results.Rate(name, 1)),
                      Limit::AtLeast, 5, "%.2fx");
    }
}

void BigResponseTable(const Results& results, bench::Report& report) {
    report.Blank();
    report.Line("  %-40s %10s %10s %12s %8s", "256 MiB response on 127.0.0.1", "seconds", "MiB/s",
                "peak growth", "x body");
    for (const char* who : {"library", "curl_fresh"}) {
        const std::string name = std::string("big_256MiB/") + who;
        const double seconds = results.Seconds(name);
        report.Line("  %-40s %10s %10s %12s %8s",
                    std::strcmp(who, "library") == 0 ? "library (SyncRequest)"
                                                     : "raw libcurl, body in one std::string",
                    Figure(seconds, "%.3f").c_str(),
                    Figure(Ratio(kBigBody / kMiB, seconds), "%.0f").c_str(),
                    Figure(results.Counter(name, "peak_growth_MiB"), "%.1f MiB").c_str(),
                    Figure(results.Counter(name, "growth_per_body"), "%.2f").c_str());
    }
    report.Line("  (each transfer in a fresh process, after a small warm-up GET; seconds: the "
                "transfer, median of %d;",
                kRepetitions);
    report.Line("  peak growth: VmHWM over VmRSS before it. A std::string doubles its capacity "
                "from libcurl's first write:");
    report.Line("  unless that doubling lands on the body's size, the last step copies about half "
                "the body into a buffer");
    report.Line("  of twice it, so the raw figure is 1x or 2x the body from run to run.)");
    report.Target("256 MiB response, library: peak memory growth <= 1.1 x body",
                  results.Counter("big_256MiB/library", "growth_per_body"), Limit::AtMost, 1.1,
                  "%.2fx");
}

} // namespace

int main(int argc, char** argv) {
    const int child = bench::BigResponseChild(argc, argv);
    if (child >= 0) {
        return child;
    }
    std::vector<std::string> externalHttp;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--external-http=", 16) == 0) {
            // Base URLs ending in "/", separated by commas: one server for each thread.
            std::stringstream list(argv[i] + 16);
            for (std::string url; std::getline(list, url, ',');) {
                if (!url.empty()) {
                    externalHttp.push_back(url);
                }
            }
        } else {
            args.push_back(argv[i]);
        }
    }
    // Repetitions of all benchmarks run in a shuffled order unless told otherwise, so that a
    // change in the machine's load while they run spreads over all figures instead of falling
    // on a few of them.
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    const bool interleaveGiven = std::any_of(args.begin(), args.end(), [](const char* arg) {
        return std::strncmp(arg, "--benchmark_enable_random_interleaving", 38) == 0;
    });
    if (!interleaveGiven) {
        args.insert(args.begin() + 1, interleave);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        std::fprintf(stderr, "also: --external-http=BASE_URL[,BASE_URL...]\n");
        return 2;
    }

    curl_global_init(CURL_GLOBAL_ALL);
    {
        Environment env;
        env.bundles = MakeBundles();
        env.http = std::make_unique<testsupport::TestServer>();
        testsupport::ServerOptions tls;
        tls.tls = true;
        env.https = std::make_unique<testsupport::TestServer>(tls);
        for (int i = 0; i < kMaxThreads; ++i) {
            env.perThread.push_back(std::make_unique<testsupport::TestServer>());
        }
        env.externalHttp = externalHttp;
        gEnv = &env;

        RegisterAll();
        CollectingReporter reporter;
        reporter.SetOutputStream(&std::cerr);
        reporter.SetErrorStream(&std::cerr);
        benchmark::RunSpecifiedBenchmarks(&reporter);

        const Results results{reporter};
        bench::Report report;
        PerRequestTable(results, report);
        ThroughputTable(results, report);
        BigResponseTable(results, report);
        report.Finish("in-process request benchmarks");
        benchmark::Shutdown();
        gEnv = nullptr;
    }
    curl_global_cleanup();
    return 0;
}
