// A long run of mixed calls with faults, for scripts/stress soak: DATAACCESS_SOAK_THREADS threads
// (default 32, each pausing DATAACCESS_SOAK_PAUSE_MS, default 1, between calls) call for
// DATAACCESS_SOAK_SECONDS (skipped without it) every method class, form posts, uploads, HTTPS
// requests, and calls that fail (replies cut short, a refused connection, time-outs, error
// statuses, a refused certificate). After a warm-up (DATAACCESS_SOAK_WARMUP_SECONDS, default a
// fifth of the run, at most 60 s) and at the end it prints the process's resident memory,
// descriptors, threads and the allocator's figures, and at the end the change of resident memory
// per mapping (/proc/self/smaps); every call must end as its kind does.
#include "host/HostCalls.h"
#include "testsupport/ProcessFigures.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using hosttest::Outcome;
using hosttest::Params;
using testsupport::OpenDescriptors;
using testsupport::StatusField;
using Clock = std::chrono::steady_clock;

// Resident and mapped KiB per mapping of /proc/self/smaps: a file's mappings summed under its
// path, the break and the stacks under their names, every anonymous mapping on its own (by its
// address: an arena of malloc keeps its address as it grows), so that two snapshots show where
// resident memory grew.
struct Mapping {
    long rssKiB = 0;
    long sizeKiB = 0;
};
using Mappings = std::map<std::string, Mapping>;

Mappings ResidentByMapping() {
    Mappings mappings;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    std::string key;
    while (std::getline(smaps, line)) {
        if (line.rfind("Rss:", 0) == 0) {
            mappings[key].rssKiB += std::strtol(line.c_str() + 4, nullptr, 10);
            continue;
        }
        if (line.rfind("Size:", 0) == 0) {
            mappings[key].sizeKiB += std::strtol(line.c_str() + 5, nullptr, 10);
            continue;
        }
        std::istringstream words(line);
        std::string range;
        std::string perms;
        std::string offset;
        std::string device;
        std::string inode;
        std::string path;
        if (!(words >> range >> perms >> offset >> device >> inode) ||
            range.find('-') == std::string::npos) {
            continue; // another field of the current mapping
        }
        std::getline(words >> std::ws, path);
        key = path.empty() ? "anonymous " + range.substr(0, range.find('-')) + " " + perms : path;
    }
    return mappings;
}

// The mappings whose resident memory changed by 64 KiB or more, largest change first, and the
// sums of anonymous and file-backed memory.
void PrintMappingGrowth(const char* when, const Mappings& first, const Mappings& last) {
    std::map<std::string, std::pair<Mapping, Mapping>> both;
    for (const auto& [key, mapping] : first) {
        both[key].first = mapping;
    }
    for (const auto& [key, mapping] : last) {
        both[key].second = mapping;
    }
    long anonymous = 0;
    long files = 0;
    std::vector<std::pair<long, std::string>> large;
    for (const auto& [key, pair] : both) {
        const long change = pair.second.rssKiB - pair.first.rssKiB;
        (key.rfind("anonymous ", 0) == 0 || key == "[heap]" ? anonymous : files) += change;
        if (change >= 64 || change <= -64) {
            large.emplace_back(change, key + " (mapped " + std::to_string(pair.first.sizeKiB) +
                                           " -> " + std::to_string(pair.second.sizeKiB) +
                                           " KiB, resident " + std::to_string(pair.first.rssKiB) +
                                           " -> " + std::to_string(pair.second.rssKiB) + ")");
        }
    }
    std::sort(large.begin(), large.end(),
              [](const auto& a, const auto& b) { return std::labs(a.first) > std::labs(b.first); });
    std::printf("soak mappings %s: anonymous and break %+ld KiB, files %+ld KiB\n", when, anonymous,
                files);
    for (const auto& [kib, key] : large) {
        std::printf("soak mapping %s: %+ld KiB %s\n", when, kib, key.c_str());
    }
}

struct ProcessFigures {
    double rssMiB = 0;
    long descriptors = 0;
    long threads = 0;
    double heapInUseMiB = 0;  // malloc's blocks in use, mapped ones included
    double heapHeldMiB = 0;   // what malloc holds from the system for them
    double trimmedRssMiB = 0; // resident memory once malloc gave its free pages back
    Mappings mappings;        // resident memory per mapping, before the trim
    Mappings trimmedMappings; // and after it
};

ProcessFigures Measure() {
    ProcessFigures figures;
    figures.rssMiB = static_cast<double>(StatusField("VmRSS")) / 1024.0;
    figures.descriptors = OpenDescriptors();
    figures.threads = StatusField("Threads");
    const struct mallinfo2 info = mallinfo2();
    figures.heapInUseMiB = static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
    figures.heapHeldMiB = static_cast<double>(info.arena + info.hblkhd) / (1024.0 * 1024.0);
    figures.mappings = ResidentByMapping();
    // What of the resident memory is free blocks that malloc keeps in its arenas: given back
    // here (the library never trims the host's heap), after the figures above were taken.
    malloc_trim(0);
    figures.trimmedRssMiB = static_cast<double>(StatusField("VmRSS")) / 1024.0;
    figures.trimmedMappings = ResidentByMapping();
    return figures;
}

void Print(const char* when, const ProcessFigures& f, long calls) {
    std::printf("soak %s: rss %.2f MiB, descriptors %ld, threads %ld, heap in use %.2f MiB, heap "
                "held %.2f MiB, rss with malloc's free pages given back %.2f MiB, calls %ld\n",
                when, f.rssMiB, f.descriptors, f.threads, f.heapInUseMiB, f.heapHeldMiB,
                f.trimmedRssMiB, calls);
    std::fflush(stdout);
}

int Seconds(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

struct Soak {
    std::string http;
    std::string https;
    std::string refused;
    std::string caPath;
    std::vector<std::string> files;

    // One call; false when it did not end as its kind must.
    bool Call(int t, long i) const {
        const std::size_t size =
            (static_cast<std::size_t>(t) * 7919 + static_cast<std::size_t>(i) * 104729) % 65537;
        const std::string big = "big/" + std::to_string(size) + "/";
        const std::string text = "k=" + std::to_string(t) + "-" + std::to_string(i);
        const CApiParam param = Params({{"url", text.c_str()}, {"header", "X-Soak: 1"}});
        switch ((t + i) % 16) {
        case 0:
            return Body(hosttest::Request(SP7_V3_DEVICES_INFO, param, http + big), size);
        case 1:
            return hosttest::Request(SP7_API_USER_LOGIN, param, http).rc == RC_OK;
        case 2: {
            const std::string form = "a=1&filePath=" + files[static_cast<std::size_t>(i) % 3];
            return hosttest::Request(SP7_API_DEVICE_PRESET_SET, Params({{"url", form.c_str()}}),
                                     http)
                       .rc == RC_OK;
        }
        case 3:
            return hosttest::Request(SP7_V3_DEVICES_51, param, http).rc == RC_OK;
        case 4:
            return hosttest::Request(SP7_V3_TERMINALS_NOLOGIN, param, http).rc == RC_OK;
        case 5:
            return hosttest::Request(SP7_V3_VARLOPRO_GROUP_INFO_113, param, http).rc == RC_OK;
        case 6:
            return hosttest::Request(SP7_V3_USERS_LOGOUT_V2, param, http).rc == RC_OK;
        case 7:
            return Body(hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD, CApiParam(), http + big,
                                         files[static_cast<std::size_t>(i) % 3].c_str()),
                        size);
        case 8:
        case 9:
            return Body(hosttest::Request(SP7_V3_DEVICES_INFO, Params({{"capath", caPath.c_str()}}),
                                          https + big),
                        size);
        case 10: // a reply cut short
            return hosttest::Request(SP7_V3_DEVICES_INFO, param,
                                     http + "cut/" + std::to_string(size) + "/")
                       .rc == RC_REQUEST_FAILED;
        case 11: // a refused connection
            return hosttest::Request(SP7_V3_DEVICES_INFO, param, refused).rc == RC_REQUEST_FAILED;
        case 12: // a time-out
            return hosttest::Request(SP7_V3_DEVICES_INFO, Params({{"timeoutMs", "20"}}),
                                     http + "delay/200/")
                       .rc == RC_REQUEST_FAILED;
        case 13: // an error status is a reply
            return hosttest::Request(SP7_V3_DEVICES_INFO, param, http + "status/503/").rc == RC_OK;
        case 14: // a certificate refused: no "capath"
            return hosttest::Request(SP7_V3_DEVICES_INFO, param, https).rc == RC_CERT_ERROR;
        default:
            return Body(hosttest::Request(SP7_V3_DEVICES_INFO, param, http + big), size);
        }
    }

    static bool Body(const Outcome& out, std::size_t size) {
        return out.rc == RC_OK && out.body == testsupport::PatternBytes(size);
    }
};

// The servers, in a child process of their own so that their memory and threads are not the
// library's: their addresses and the CA file come back through a pipe, and they serve until the
// other pipe closes. Their records of what they received are dropped as the run goes.
struct ServerChild {
    pid_t pid = -1;
    int stop = -1;
    std::string http;
    std::string https;
    std::string caPath;
};

ServerChild StartServers() {
    int up[2];
    int down[2];
    if (pipe(up) != 0 || pipe(down) != 0) {
        return {};
    }
    ServerChild child;
    child.pid = fork();
    if (child.pid == 0) {
        close(up[0]);
        close(down[1]);
        testsupport::TestServer http;
        testsupport::ServerOptions tls;
        tls.tls = true;
        testsupport::TestServer https(tls);
        const std::string ca =
            testsupport::WriteTempFile("soak-ca.pem", testsupport::GetTestPki().caCertPem);
        const std::string line = http.BaseUrl() + " " + https.BaseUrl() + " " + ca + "\n";
        if (write(up[1], line.data(), line.size()) < 0) {
            _exit(1);
        }
        close(up[1]);
        for (;;) {
            pollfd fd{down[0], POLLIN, 0};
            if (poll(&fd, 1, 100) != 0) {
                break; // the soak closed its end
            }
            http.Clear();
            https.Clear();
        }
        std::exit(0); // removes the CA file's folder
    }
    close(up[1]);
    close(down[0]);
    child.stop = down[1];
    std::string line;
    char chunk[512];
    for (ssize_t got;
         line.find('\n') == std::string::npos && (got = read(up[0], chunk, sizeof chunk)) > 0;) {
        line.append(chunk, static_cast<std::size_t>(got));
    }
    close(up[0]);
    std::istringstream words(line);
    words >> child.http >> child.https >> child.caPath;
    return child;
}

TEST(Soak, MixedCallsWithFaultsKeepMemoryFlat) {
    const int seconds = Seconds("DATAACCESS_SOAK_SECONDS", 0);
    if (seconds <= 0) {
        GTEST_SKIP() << "DATAACCESS_SOAK_SECONDS not set (scripts/stress soak)";
    }
    const int warmup = Seconds("DATAACCESS_SOAK_WARMUP_SECONDS", std::min(60, seconds / 5));
    const int threads = Seconds("DATAACCESS_SOAK_THREADS", 32);
    // Between two calls of a thread, so that the run leaves the machine's other work some room.
    const int pauseMs = Seconds("DATAACCESS_SOAK_PAUSE_MS", 1);
    const ServerChild servers = StartServers();
    ASSERT_FALSE(servers.caPath.empty()) << "the servers did not start";
    Soak soak;
    soak.http = servers.http;
    soak.https = servers.https;
    const testsupport::RefusingPort refusing;
    soak.refused = "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/";
    soak.caPath = servers.caPath;
    for (const std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{96 * 1024}}) {
        soak.files.push_back(
            testsupport::WriteTempFile("soak-" + std::to_string(size), std::string(size, 's')));
    }

    std::atomic<long> calls{0};
    std::atomic<long> wrong{0};
    std::atomic<bool> stop{false};
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(seconds);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (long i = 0; !stop.load(); ++i) {
                if (!soak.Call(t, i) && wrong.fetch_add(1) < 10) {
                    std::fprintf(stderr, "soak: call %ld of thread %d ended otherwise\n", i, t);
                }
                calls.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            }
        });
    }
    std::this_thread::sleep_until(start + std::chrono::seconds(warmup));
    const ProcessFigures first = Measure();
    Print("start", first, calls.load());
    // The end is measured as the start was, with every thread calling.
    std::this_thread::sleep_until(end);
    const ProcessFigures last = Measure();
    Print("end", last, calls.load());
    stop.store(true);
    for (std::thread& thread : pool) {
        thread.join();
    }
    close(servers.stop);
    int status = 0;
    waitpid(servers.pid, &status, 0);
    std::printf("soak growth after warm-up: rss %+.2f MiB, descriptors %+ld, threads %+ld, heap in "
                "use %+.2f MiB, heap held %+.2f MiB, rss with free pages given back %+.2f MiB "
                "over %d s\n",
                last.rssMiB - first.rssMiB, last.descriptors - first.descriptors,
                last.threads - first.threads, last.heapInUseMiB - first.heapInUseMiB,
                last.heapHeldMiB - first.heapHeldMiB, last.trimmedRssMiB - first.trimmedRssMiB,
                seconds - warmup);
    PrintMappingGrowth("growth", first.mappings, last.mappings);
    PrintMappingGrowth("growth with free pages given back", first.trimmedMappings,
                       last.trimmedMappings);
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
