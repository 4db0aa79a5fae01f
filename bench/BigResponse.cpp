#include "BigResponse.h"

#include "DeviceInfoGet.h"
#include "ProcessMemory.h"
#include "RawCurl.h"

#include <curl/curl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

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
    if (!ResetPeakResident()) {
        return "failed: the peak resident size cannot be reset";
    }
    const std::size_t before = ResidentBytes();
    const auto start = std::chrono::steady_clock::now();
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
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const std::size_t peak = PeakResidentBytes();
    ReleaseData(body);
    if (received != bytes) {
        return "failed: received " + std::to_string(received) + " bytes";
    }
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
    const std::string line = Transfer(std::strcmp(argv[2], "library") == 0, argv[3],
                                      std::strtoull(argv[4], nullptr, 10));
    std::printf("%s\n", line.c_str());
    curl_global_cleanup();
    return 0;
}

BigReading MeasureBigResponse(bool library, const std::string& base, std::size_t bytes) {
    BigReading reading;
    int out[2];
    if (pipe(out) != 0) {
        reading.failure = "no pipe to the child";
        return reading;
    }
    std::string kind = library ? "library" : "curl";
    std::string size = std::to_string(bytes);
    std::string self = "/proc/self/exe";
    std::string flag = kChildFlag;
    std::string url = base;
    char* args[] = {self.data(), flag.data(), kind.data(), url.data(), size.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);

    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        reading.failure = "the measuring process did not run to its end";
        return reading;
    }
    std::istringstream fields(text);
    std::size_t received = 0;
    if (!(fields >> received >> reading.seconds >> reading.peakGrowthBytes) || received != bytes) {
        reading.failure = text.empty() ? "the measuring process said nothing" : text;
        while (!reading.failure.empty() && reading.failure.back() == '\n') {
            reading.failure.pop_back();
        }
    }
    return reading;
}

} // namespace bench
