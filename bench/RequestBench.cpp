// Per-request cost of the library against raw libcurl doing the same transfer on the same local
// test server: HTTP, HTTPS with a large and a one-certificate CA bundle, throughput with several
// threads, and one large response with its peak memory. Prints Google Benchmark's table, then a
// summary of ratios; --summary=FILE also writes the figures as "key value" lines for
// scripts/bench, and --external-http=URL,... adds throughput runs against servers in another
// process (one URL per client thread).
//
// Per-request comparisons run as one benchmark per protocol whose rounds make one request of
// each kind, in a shuffled order, so that every kind sees the same machine state; each kind's
// figure is the median of its requests. The machine's noise over seconds then cancels out of the
// ratios.
#include "DataAccess/DataAccess.h"
#include "ProcessMemory.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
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

constexpr char kQuery[] = "deviceSerial=C123&channel=1";
constexpr char kHeaderLine[] = "Accept: application/json";
constexpr char kActionPath[] = "v3/devices/info"; // SP7_V3_DEVICES_INFO, a GET with a query
constexpr std::size_t kBigBody = 256u * 1024 * 1024;
constexpr int kRepetitions = 3;
constexpr double kThreadsMinTime = 1.0; // seconds per run of a thread-count benchmark
constexpr int kMaxThreads = 8;
constexpr int kHttpRounds = 1500; // a round is one request of each kind
constexpr int kHttpsRounds = 50;  // a raw libcurl request with the large bundle is slow
constexpr int kRefusedRounds = 30;
constexpr double kMiB = 1024.0 * 1024.0;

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
    CURL* easy = curl_easy_init();
    char* text = nullptr;
    if (easy != nullptr && curl_easy_getinfo(easy, CURLINFO_CAINFO, &text) == CURLE_OK &&
        text != nullptr) {
        path = text;
    }
    curl_easy_cleanup(easy);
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
// The transfers. Each returns an empty text when it ended as expected, otherwise what happened.

CApiParam LibraryParams(const std::string& caPath) {
    CApiParam param;
    param.AddParam("url", kQuery);
    param.AddParam("header", kHeaderLine);
    if (!caPath.empty()) {
        param.AddParam("capath", caPath.c_str());
    }
    return param;
}

// The URL the library composes for SP7_V3_DEVICES_INFO: base, action path, "?" and the query.
std::string RawUrl(const std::string& base) {
    return base + kActionPath + "?" + kQuery;
}

std::string LibraryRequest(const CApiParam& param, const std::string& base, RESULTCODE expected) {
    char* body = nullptr;
    int length = 0;
    const RESULTCODE rc = SyncRequest(SP7_V3_DEVICES_INFO, param, &body, base.c_str(), &length);
    ReleaseData(body);
    if (rc != expected || (expected == RC_OK && length <= 0)) {
        return "library request ended with " + std::to_string(rc);
    }
    return std::string();
}

std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return count;
}

// What raw libcurl sets for the same GET: URL, the one header line, a body collected in memory,
// and the CA bundle when given (libcurl's default otherwise).
void SetTransferOptions(CURL* easy, const std::string& url, curl_slist* headers, std::string* body,
                        const std::string& caInfo) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, body);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (!caInfo.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, caInfo.c_str());
    }
}

std::string Outcome(CURLcode result, CURLcode expected, const std::string& body) {
    if (result != expected || (expected == CURLE_OK && body.empty())) {
        return std::string("libcurl: ") + curl_easy_strerror(result);
    }
    return std::string();
}

// One request on a handle of its own, as the library does it.
CURLcode CurlFreshRequest(const std::string& url, const std::string& caInfo, std::string& body) {
    curl_slist* headers = curl_slist_append(nullptr, kHeaderLine);
    CURL* easy = curl_easy_init();
    if (easy == nullptr || headers == nullptr) {
        curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
        return CURLE_FAILED_INIT;
    }
    SetTransferOptions(easy, url, headers, &body, caInfo);
    const CURLcode result = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    return result;
}

// One handle for all requests: libcurl keeps the connection (and its TLS session) between them.
class ReusedHandle {
public:
    ReusedHandle(const std::string& url, const std::string& caInfo)
        : url_(url), headers_(curl_slist_append(nullptr, kHeaderLine)), easy_(curl_easy_init()) {
        if (easy_ != nullptr) {
            SetTransferOptions(easy_, url_, headers_, &body_, caInfo);
        }
    }
    ~ReusedHandle() {
        curl_easy_cleanup(easy_);
        curl_slist_free_all(headers_);
    }
    ReusedHandle(const ReusedHandle&) = delete;
    ReusedHandle& operator=(const ReusedHandle&) = delete;

    std::string Request() {
        if (easy_ == nullptr || headers_ == nullptr) {
            return "no libcurl handle";
        }
        body_.clear();
        return Outcome(curl_easy_perform(easy_), CURLE_OK, body_);
    }

private:
    std::string url_;
    std::string body_;
    curl_slist* headers_;
    CURL* easy_;
};

// ---------------------------------------------------------------------------------------------
// Paired per-request comparisons.

using Request = std::function<std::string()>;

struct Kind {
    std::string name; // counter name: "<name>_us"
    Request request;
};

Kind LibraryKind(const std::string& name, const std::string& base, const std::string& caPath,
                 RESULTCODE expected) {
    auto param = std::make_shared<const CApiParam>(LibraryParams(caPath));
    return {name, [param, base, expected] { return LibraryRequest(*param, base, expected); }};
}

Kind CurlFreshKind(const std::string& name, const std::string& base, const std::string& caInfo,
                   CURLcode expected) {
    const std::string url = RawUrl(base);
    return {name, [url, caInfo, expected] {
                std::string body;
                return Outcome(CurlFreshRequest(url, caInfo, body), expected, body);
            }};
}

Kind CurlReusedKind(const std::string& name, const std::string& base, const std::string& caInfo) {
    auto handle = std::make_shared<ReusedHandle>(RawUrl(base), caInfo);
    return {name, [handle] { return handle->Request(); }};
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return -1;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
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
        state.counters[kinds[i].name + "_us"] = Median(micros[i]);
    }
}

// ---------------------------------------------------------------------------------------------
// Throughput with several threads, and one large response.

void LibraryRequests(benchmark::State& state, const std::string& name, const std::string& base) {
    const CApiParam param = LibraryParams(std::string());
    for (auto _ : state) {
        const std::string failure = LibraryRequest(param, base, RC_OK);
        if (!failure.empty()) {
            Fail(state, name, failure);
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void CurlFreshRequests(benchmark::State& state, const std::string& name, const std::string& base) {
    const std::string url = RawUrl(base);
    for (auto _ : state) {
        std::string body;
        const std::string failure =
            Outcome(CurlFreshRequest(url, std::string(), body), CURLE_OK, body);
        if (!failure.empty()) {
            Fail(state, name, failure);
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// One 256 MiB response per iteration, with the growth of the peak resident size during it.
void BigResponse(benchmark::State& state, const std::string& name, bool library) {
    const std::string base = gEnv->http->BaseUrl() + "big/" + std::to_string(kBigBody) + "/";
    const CApiParam param = LibraryParams(std::string());
    double worstGrowth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const bool peakReset = bench::ResetPeakResident();
        const std::size_t before = bench::ResidentBytes();
        state.ResumeTiming();

        std::size_t received = 0;
        bool ok = false;
        char* body = nullptr;
        std::string raw;
        if (library) {
            int length = 0;
            ok = SyncRequest(SP7_V3_DEVICES_INFO, param, &body, base.c_str(), &length) == RC_OK;
            received = length > 0 ? static_cast<std::size_t>(length) : 0;
        } else {
            ok = CurlFreshRequest(RawUrl(base), std::string(), raw) == CURLE_OK;
            received = raw.size();
        }

        state.PauseTiming();
        const std::size_t peak = bench::PeakResidentBytes();
        ReleaseData(body);
        std::string().swap(raw);
        if (!peakReset || !ok || received != kBigBody) {
            Fail(state, name,
                 !peakReset ? "peak resident size cannot be reset"
                            : "received " + std::to_string(received) + " bytes");
            state.ResumeTiming();
            break;
        }
        worstGrowth = std::max(worstGrowth, static_cast<double>(peak > before ? peak - before : 0));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBigBody));
    state.counters["peak_growth_MiB"] = worstGrowth / kMiB;
    state.counters["growth_per_body"] = worstGrowth / static_cast<double>(kBigBody);
}

// ---------------------------------------------------------------------------------------------
// Registration.

benchmark::internal::Benchmark* Add(const std::string& name,
                                    std::function<void(benchmark::State&)> body) {
    return benchmark::RegisterBenchmark(name.c_str(),
                                        [body](benchmark::State& state) {
                                            // Keeps the servers' request records small.
                                            if (state.thread_index() == 0) {
                                                gEnv->http->Clear();
                                                gEnv->https->Clear();
                                                for (const auto& server : gEnv->perThread) {
                                                    server->Clear();
                                                }
                                            }
                                            body(state);
                                        })
        ->UseRealTime()
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true);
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

    Add("https/paired",
        [=](benchmark::State& s) {
            Paired(s, "https/paired", [=] {
                return std::vector<Kind>{
                    LibraryKind("large_library", https, b.large, RC_OK),
                    LibraryKind("one_library", https, b.oneCert, RC_OK),
                    CurlFreshKind("large_curl_fresh", https, b.large, CURLE_OK),
                    CurlFreshKind("one_curl_fresh", https, b.oneCert, CURLE_OK),
                    CurlReusedKind("large_curl_reused", https, b.large),
                    CurlReusedKind("one_curl_reused", https, b.oneCert)};
            });
        })
        ->Iterations(kHttpsRounds)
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
    struct Target {
        const char* prefix;
        std::vector<std::string> bases;
    };
    std::vector<std::string> own;
    for (const auto& server : gEnv->perThread) {
        own.push_back(server->BaseUrl());
    }
    std::vector<Target> targets{{"http_threads_shared", {http}}, {"http_threads", own}};
    if (!gEnv->externalHttp.empty()) {
        targets.push_back({"http_threads_external", gEnv->externalHttp});
    }
    for (const Target& target : targets) {
        for (const bool library : {true, false}) {
            const std::string name =
                std::string(target.prefix) + (library ? "/library" : "/curl_fresh");
            const std::vector<std::string> bases = target.bases;
            Add(name,
                [=](benchmark::State& s) {
                    const std::string& base =
                        bases[static_cast<std::size_t>(s.thread_index()) % bases.size()];
                    if (library) {
                        LibraryRequests(s, name, base);
                    } else {
                        CurlFreshRequests(s, name, base);
                    }
                })
                ->ThreadRange(1, kMaxThreads)
                ->MinTime(kThreadsMinTime)
                ->Unit(benchmark::kMicrosecond);
        }
    }

    for (const bool library : {true, false}) {
        const std::string name = library ? "big_256MiB/library" : "big_256MiB/curl_fresh";
        Add(name, [=](benchmark::State& s) { BigResponse(s, name, library); })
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

class Summary {
public:
    explicit Summary(const CollectingReporter& reporter) : reporter_(reporter) {}

    // Each returns a negative value when the benchmark did not run or failed.
    double Counter(const std::string& name, const std::string& counter) const {
        const Figures* f = reporter_.Find(name);
        if (f == nullptr) {
            return -1;
        }
        const auto found = f->counters.find(counter);
        return found != f->counters.end() ? found->second : -1;
    }
    double Seconds(const std::string& name) const {
        const Figures* f = reporter_.Find(name);
        return f != nullptr ? f->secondsPerIteration : -1;
    }
    double Rate(const std::string& name, int threads) const {
        const Figures* f = reporter_.Find(name, threads);
        return f != nullptr ? f->itemsPerSecond : -1;
    }

    // A figure for the summary file; negative values mean "not measured".
    void Value(const std::string& key, double value) { values_.emplace_back(key, value); }
    void Write(const std::string& path) const {
        std::ofstream out(path);
        for (const auto& [key, value] : values_) {
            out << key << ' ' << value << '\n';
        }
    }

private:
    const CollectingReporter& reporter_;
    std::vector<std::pair<std::string, double>> values_;
};

std::string Figure(double value, const char* format) {
    if (value < 0) {
        return "-";
    }
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

double Ratio(double a, double b) {
    return a > 0 && b > 0 ? a / b : -1;
}

void Row(const std::string& label, double micros, double libraryMicros) {
    std::printf("  %-46s %12s %10s\n", label.c_str(), Figure(micros, "%.1f").c_str(),
                Figure(Ratio(micros, libraryMicros), "%.2f").c_str());
}

void PrintSummary(Summary& summary) {
    std::printf("\nPer request: median of each kind's requests, median of %d runs; "
                "ratio = the row's time / the library's\n",
                kRepetitions);
    std::printf("  %-46s %12s %10s\n", "", "us/request", "ratio");

    const double httpLib = summary.Counter("http/paired", "library_us");
    const double httpFresh = summary.Counter("http/paired", "curl_fresh_us");
    const double httpReused = summary.Counter("http/paired", "curl_reused_us");
    std::printf("HTTP\n");
    Row("library", httpLib, httpLib);
    Row("raw libcurl, fresh handle", httpFresh, httpLib);
    Row("raw libcurl, reused handle", httpReused, httpLib);
    summary.Value("http.library_us", httpLib);
    summary.Value("http.curl_fresh_us", httpFresh);
    summary.Value("http.curl_reused_us", httpReused);

    const Bundles& b = gEnv->bundles;
    for (const char* which : {"large", "one"}) {
        const std::string w = which;
        const double lib = summary.Counter("https/paired", w + "_library_us");
        const double fresh = summary.Counter("https/paired", w + "_curl_fresh_us");
        const double reused = summary.Counter("https/paired", w + "_curl_reused_us");
        if (w == "large") {
            std::printf(
                "HTTPS, \"capath\" = system bundle + test CA (%d certificates, %zu bytes)\n",
                b.largeCerts, b.largeBytes);
        } else {
            std::printf("HTTPS, \"capath\" = the test CA alone\n");
        }
        if (w == "large" && b.largeCerts < 10) {
            std::printf("  (warning: %s is missing or small; install ca-certificates)\n",
                        b.system.c_str());
        }
        Row("library", lib, lib);
        Row("raw libcurl, fresh handle (CURLOPT_CAINFO)", fresh, lib);
        Row("raw libcurl, reused handle", reused, lib);
        summary.Value("https_" + w + ".library_us", lib);
        summary.Value("https_" + w + ".curl_fresh_us", fresh);
        summary.Value("https_" + w + ".curl_reused_us", reused);
    }
    const double large = summary.Counter("https/paired", "large_library_us");
    const double one = summary.Counter("https/paired", "one_library_us");
    std::printf("  %-46s %12s %10s\n", "library, large bundle / one certificate", "",
                Figure(Ratio(large, one), "%.2f").c_str());
    summary.Value("bundle.large_certs", b.largeCerts);
    summary.Value("bundle.large_bytes", static_cast<double>(b.largeBytes));

    const double refusedLib = summary.Counter("https_default/paired", "library_us");
    const double refusedFresh = summary.Counter("https_default/paired", "curl_fresh_us");
    std::printf("HTTPS, default trust store %s (certificate refused)\n", b.system.c_str());
    Row("library", refusedLib, refusedLib);
    Row("raw libcurl, fresh handle", refusedFresh, refusedLib);
    summary.Value("https_default.library_us", refusedLib);
    summary.Value("https_default.curl_fresh_us", refusedFresh);

    std::printf("\nHTTP throughput (fresh connection per request)\n");
    std::printf("  %-46s %12s %10s\n", "", "requests/s", "x 1 thread");
    struct Group {
        const char* prefix;
        const char* title;
    };
    const Group groups[] = {
        {"http_threads", "one server for each thread, in this process"},
        {"http_threads_shared", "one server for all threads, in this process"},
        {"http_threads_external", "one server for each thread, in another process"},
    };
    for (const Group& g : groups) {
        if (std::strcmp(g.prefix, "http_threads_external") == 0 && gEnv->externalHttp.empty()) {
            continue;
        }
        std::printf("%s\n", g.title);
        for (const char* who : {"library", "curl_fresh"}) {
            const std::string name = std::string(g.prefix) + "/" + who;
            const double single = summary.Rate(name, 1);
            for (int threads = 1; threads <= kMaxThreads; threads *= 2) {
                const double rate = summary.Rate(name, threads);
                summary.Value(std::string(g.prefix) + "." + who + "." + std::to_string(threads),
                              rate);
                const std::string label = std::string(who) + ", " + std::to_string(threads) +
                                          " thread" + (threads > 1 ? "s" : "");
                std::printf("  %-46s %12s %10s\n", label.c_str(), Figure(rate, "%.0f").c_str(),
                            Figure(Ratio(rate, single), "%.2f").c_str());
            }
        }
    }

    std::printf("\n  %-46s %10s %10s %12s %8s\n", "256 MiB response", "seconds", "MiB/s",
                "peak growth", "x body");
    for (const char* who : {"library", "curl_fresh"}) {
        const std::string name = std::string("big_256MiB/") + who;
        const double seconds = summary.Seconds(name);
        const double growth = summary.Counter(name, "peak_growth_MiB");
        const double perBody = summary.Counter(name, "growth_per_body");
        summary.Value(std::string("big.") + who + ".seconds", seconds);
        summary.Value(std::string("big.") + who + ".peak_growth_mib", growth);
        summary.Value(std::string("big.") + who + ".growth_per_body", perBody);
        std::printf("  %-46s %10s %10s %12s %8s\n", who, Figure(seconds, "%.3f").c_str(),
                    Figure(seconds > 0 ? kBigBody / kMiB / seconds : -1, "%.0f").c_str(),
                    Figure(growth, "%.1f MiB").c_str(), Figure(perBody, "%.2f").c_str());
    }
    summary.Value("machine.hardware_threads", std::thread::hardware_concurrency());
}

} // namespace

int main(int argc, char** argv) {
    std::string summaryPath;
    std::vector<std::string> externalHttp;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--summary=", 10) == 0) {
            summaryPath = argv[i] + 10;
        } else if (std::strncmp(argv[i], "--external-http=", 16) == 0) {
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
        std::fprintf(stderr, "also: --summary=FILE --external-http=BASE_URL[,BASE_URL...]\n");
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
        benchmark::RunSpecifiedBenchmarks(&reporter);

        Summary summary(reporter);
        PrintSummary(summary);
        if (!summaryPath.empty()) {
            summary.Write(summaryPath);
        }
        benchmark::Shutdown();
        gEnv = nullptr;
    }
    curl_global_cleanup();
    return 0;
}
