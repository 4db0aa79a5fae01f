// Load: many threads mixing requests of every method class, form posts, uploads and
// StopUploads calls against one server. Every body is checked byte for byte against what the
// server sent, and the figures are printed. DATAACCESS_STRESS_THREADS and
// DATAACCESS_STRESS_REQUESTS (calls per thread) set the size; the suite runs 16 x 25.
#include "host/HostCalls.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using hosttest::Outcome;
using hosttest::Params;

int SizeFromEnvironment(const char* name, int fallback, int maximum) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return (*end == '\0' && value >= 1 && value <= maximum) ? static_cast<int>(value) : fallback;
}

bool IsPattern(const std::string& body, std::size_t size) {
    if (body.size() != size) {
        return false;
    }
    for (std::size_t i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(body[i]) != testsupport::PatternByte(i)) {
            return false;
        }
    }
    return true;
}

// What one call does; the kind is chosen by the call's number, so every thread mixes them all.
enum class Kind { Get, Post, FormPost, Put, Delete, PutBody, DeleteBody, Upload, Stop };
constexpr Kind kMix[] = {Kind::Get,    Kind::Post,    Kind::FormPost,   Kind::Put,
                         Kind::Delete, Kind::PutBody, Kind::DeleteBody, Kind::Upload,
                         Kind::Get,    Kind::Upload,  Kind::Post,       Kind::FormPost,
                         Kind::Put,    Kind::Delete,  Kind::PutBody,    Kind::DeleteBody,
                         Kind::Upload, Kind::Get,     Kind::Post,       Kind::Stop};
constexpr std::size_t kMixLength = sizeof(kMix) / sizeof(kMix[0]);

struct Counts {
    std::atomic<long> requests{0};
    std::atomic<long> uploads{0};
    std::atomic<long> uploadsStopped{0};
    std::atomic<long> stops{0};
    std::atomic<long> failures{0};
    std::atomic<long long> bodyBytes{0};
};

// StopUploads calls started and ended, so that an upload can tell whether one overlapped it.
std::atomic<long> stopsStarted{0};
std::atomic<long> stopsEnded{0};

class Mix {
public:
    Mix(const testsupport::TestServer& server, std::vector<std::string> files)
        : base_(server.BaseUrl()), files_(std::move(files)) {}

    // One call of thread t, number i; false when its result or body is not the expected one.
    bool Call(int t, int i, Counts& counts) const {
        Kind kind = kMix[static_cast<std::size_t>(t + i) % kMixLength];
        // Stops from one thread in 16 only, so that most uploads run undisturbed and must succeed.
        if (kind == Kind::Stop && t % 16 != 0) {
            kind = Kind::Get;
        }
        // A per-call size, 0 included, up to 64 KiB.
        const std::size_t size =
            (static_cast<std::size_t>(t) * 7919 + static_cast<std::size_t>(i) * 104729) % 65537;
        const std::string big = base_ + "big/" + std::to_string(size) + "/";
        const std::string echo =
            base_ + "echo/" + std::to_string(t) + "/" + std::to_string(i) + "/";
        const std::string text = "k=" + std::to_string(t) + "-" + std::to_string(i);
        const CApiParam param = Params({{"url", text.c_str()}, {"header", "X-Stress: 1"}});
        switch (kind) {
        case Kind::Get:
            return Requested(counts, hosttest::Request(SP7_V3_DEVICES_INFO, param, big), size);
        case Kind::FormPost:
            return Requested(counts, hosttest::Request(SP7_API_DEVICE_PRESET_SET, param, big),
                             size);
        case Kind::Delete:
            return Requested(counts, hosttest::Request(SP7_V3_TERMINALS_NOLOGIN, param, big), size);
        case Kind::DeleteBody:
            return Requested(counts, hosttest::Request(SP7_V3_USERS_LOGOUT_V2, param, big), size);
        case Kind::Post:
            return Echoed(counts, hosttest::Request(SP7_API_USER_LOGIN, param, echo),
                          "POST /echo/" + Suffix(t, i) + "api/user/login " +
                              std::to_string(text.size()));
        case Kind::Put:
            return Echoed(counts, hosttest::Request(SP7_V3_DEVICES_51, param, echo),
                          "PUT /echo/" + Suffix(t, i) + "v3/devices/?" + text + " 0");
        case Kind::PutBody:
            return Echoed(counts, hosttest::Request(SP7_V3_VARLOPRO_GROUP_INFO_113, param, echo),
                          "PUT /echo/" + Suffix(t, i) + "v3/varloPro/group/info " +
                              std::to_string(text.size()));
        case Kind::Upload:
            return Uploaded(counts, big, files_[static_cast<std::size_t>(i) % files_.size()], size);
        case Kind::Stop:
            stopsStarted.fetch_add(1);
            counts.stops.fetch_add(1);
            const bool ok = StopUploads() == RC_OK;
            stopsEnded.fetch_add(1);
            return ok;
        }
        return false;
    }

private:
    static std::string Suffix(int t, int i) {
        return std::to_string(t) + "/" + std::to_string(i) + "/";
    }

    static bool Requested(Counts& counts, const Outcome& out, std::size_t size) {
        counts.requests.fetch_add(1);
        counts.bodyBytes.fetch_add(static_cast<long long>(out.body.size()));
        return out.rc == RC_OK && out.zeroTerminated && IsPattern(out.body, size);
    }

    static bool Echoed(Counts& counts, const Outcome& out, const std::string& expected) {
        counts.requests.fetch_add(1);
        counts.bodyBytes.fetch_add(static_cast<long long>(out.body.size()));
        return out.rc == RC_OK && out.zeroTerminated && out.body == expected;
    }

    // An upload that no StopUploads call overlapped must succeed; one that was stopped returns
    // 42 with a prefix of the body, if any arrived.
    static bool Uploaded(Counts& counts, const std::string& url, const std::string& file,
                         std::size_t size) {
        counts.uploads.fetch_add(1);
        const long endedBefore = stopsEnded.load();
        const Outcome out =
            hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD, CApiParam(), url, file.c_str());
        const bool overlapped = stopsStarted.load() > endedBefore;
        counts.bodyBytes.fetch_add(static_cast<long long>(out.body.size()));
        if (out.rc == 42 && overlapped) {
            counts.uploadsStopped.fetch_add(1);
            return out.body.size() <= size && IsPattern(out.body, out.body.size());
        }
        return out.rc == 0 && out.zeroTerminated && IsPattern(out.body, size);
    }

    std::string base_;
    std::vector<std::string> files_;
};

TEST(Stress, MixedCallsFromManyThreadsGetTheirOwnBodies) {
    const int threads = SizeFromEnvironment("DATAACCESS_STRESS_THREADS", 16, 512);
    const int calls = SizeFromEnvironment("DATAACCESS_STRESS_REQUESTS", 25, 100000);
    testsupport::TestServer server;
    std::vector<std::string> files;
    for (const std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{96 * 1024}}) {
        files.push_back(
            testsupport::WriteTempFile("stress-" + std::to_string(size), std::string(size, 's')));
    }
    files.push_back(""); // the fixed test part
    const Mix mix(server, files);
    Counts counts;

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < calls; ++i) {
                if (!mix.Call(t, i, counts)) {
                    if (counts.failures.fetch_add(1) < 10) {
                        std::fprintf(stderr, "stress: call %d of thread %d failed\n", i, t);
                    }
                }
            }
        });
    }
    for (std::thread& thread : pool) {
        thread.join();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const long total = static_cast<long>(threads) * calls;
    std::printf(
        "stress: %d threads x %d calls = %ld calls: %ld requests, %ld uploads (%ld stopped), "
        "%ld StopUploads; %ld failures; %.1f MiB of bodies; %.2f s, %.0f calls/s\n",
        threads, calls, total, counts.requests.load(), counts.uploads.load(),
        counts.uploadsStopped.load(), counts.stops.load(), counts.failures.load(),
        static_cast<double>(counts.bodyBytes.load()) / (1024.0 * 1024.0), seconds,
        seconds > 0 ? static_cast<double>(total) / seconds : 0.0);
    EXPECT_EQ(counts.failures.load(), 0);
    EXPECT_EQ(counts.requests.load() + counts.uploads.load() + counts.stops.load(), total);
    // One request on the server per call that sends one; a stopped upload may end before the
    // server has recorded it.
    const long sending = counts.requests.load() + counts.uploads.load();
    EXPECT_LE(static_cast<long>(server.RequestCount()), sending);
    EXPECT_GE(static_cast<long>(server.RequestCount()), sending - counts.uploadsStopped.load());
}

} // namespace
