/*
 * Measures a large response by running this program a second time. The parent passes the client to
 * use, the base URL and the byte count as arguments; the child makes the transfers and prints one
 * line, which the parent parses back into numbers. A line that starts with "failed" becomes exit
 * status 1, and the parent then reports the child's output as the reason. The program's main has
 * to hand its arguments to BigResponseChild for the child to do its part.
 */
#include "BigResponse.h"

#include "DeviceInfoGet.h"
#include "ProcessMemory.h"
#include "RawCurl.h"
#include "testsupport/ChildProcess.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>

namespace bench {

namespace {

constexpr char kChildFlag[] = "--big-response-child";

// What the child prints: "<received bytes> <seconds> <peak growth bytes>", or "failed <why>".
std::string Transfer(bool library, const std::string& base, std::size_t bytes) {
    const CApiParam param = LibraryParams(std::string());
    std::string warmBody;
    const std::string warm =
        library ? LibraryGet(param, base, RC_OK)
                : Outcome(FreshGet(RawUrl(base), std::string(), warmBody), CURLE_OK, warmBody);
    if (!warm.empty()) {
        return "failed warm-up: " + warm;
    }
    const std::string big = base + "big/" + std::to_string(bytes) + "/";
    // Reset after the warm-up, or the peak read below could be one that the warm-up reached.
    if (!ResetPeakResident()) {
        return "failed: the peak resident size cannot be reset";
    }
    const std::size_t before = ResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    // Stays 0 when the request fails, so for a nonzero `bytes` the size check below catches errors
    // and short bodies alike.
    std::size_t received = 0;
    char* body = nullptr;
    std::string raw;
    if (library) {
        int length = 0;
        if (SyncRequest(SP7_V3_DEVICES_INFO, param, &body, big.c_str(), &length) == RC_OK &&
            length > 0) {
            received = static_cast<std::size_t>(length);
        }
    } else if (FreshGet(RawUrl(big), std::string(), raw) == CURLE_OK) {
        received = raw.size();
    }
    // Taken before the peak is read and the body released, so that neither is timed.
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const std::size_t peak = PeakResidentBytes();
    ReleaseData(body);
    if (received != bytes) {
        return "failed: received " + std::to_string(received) + " bytes";
    }
    // The sizes are unsigned, so a peak below `before` would wrap to a huge number; it counts as
    // 0. From 50 MiB to a peak of 178 MiB prints 134217728.
    return std::to_string(received) + " " + std::to_string(took.count()) + " " +
           std::to_string(peak > before ? peak - before : 0);
}

} // namespace

int BigResponseChild(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], kChildFlag) != 0) {
        return -1;
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s %s library|curl BASE_URL BYTES\n", argv[0], kChildFlag);
        return 2;
    }
    curl_global_init(CURL_GLOBAL_ALL);
    // Any word other than "library" selects raw libcurl.
    const std::string line = Transfer(std::strcmp(argv[2], "library") == 0, argv[3],
                                      std::strtoull(argv[4], nullptr, 10));
    std::printf("%s\n", line.c_str());
    curl_global_cleanup();
    return line.rfind("failed", 0) == 0 ? 1 : 0;
}

BigReading MeasureBigResponse(bool library, const std::string& base, std::size_t bytes) {
    BigReading reading;
    testsupport::ChildOutcome outcome;
    try {
        // /proc/self/exe names this program still in the forked child, before its exec.
        outcome = testsupport::RunChild({"/proc/self/exe", kChildFlag, library ? "library" : "curl",
                                         base, std::to_string(bytes)});
    } catch (const std::exception& error) {
        reading.failure = error.what();
        return reading;
    }
    std::istringstream fields(outcome.out);
    std::size_t received = 0;
    // Reads the fields in the order Transfer prints them: "1048576 0.25 2097152" gives 0.25
    // seconds and 2097152 bytes of growth. `seconds` may already be set when a later check fails,
    // so `failure` decides whether the reading counts.
    if (outcome.status != 0 ||
        !(fields >> received >> reading.seconds >> reading.peakGrowthBytes) || received != bytes) {
        reading.failure = "measuring process, status " + std::to_string(outcome.status) + ": " +
                          outcome.out + outcome.err;
        while (!reading.failure.empty() && reading.failure.back() == '\n') {
            reading.failure.pop_back();
        }
    }
    return reading;
}

} // namespace bench
