// The library beside its peers against one nginx worker on loopback: raw libcurl resetting one
// handle before every request, cpp-httplib with keep-alive, curl's command line and a raw-socket
// floor. The client runs pinned to the CPU of the nginx worker or to another one; every case is
// measured in interleaved rounds (each round one batch of warm requests of every client, in an
// order that turns round by round) and reported as the median of the rounds, in µs per request;
// the case of 8 processes in requests per second. Prints the table, the library's ratios and its
// targets.
//
//   bench_peers [--nginx=/usr/sbin/nginx] [--dir=DIR] [--server-cpu=1] [--other-cpu=3]
//               [--rounds=9]
#include "PeerClients.h"
#include "PeerServer.h"
#include "Report.h"

#include <curl/curl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Figure;
using bench::Limit;
using bench::PeerRequest;
using bench::PeerTarget;
using Clock = std::chrono::steady_clock;

// The values index kKindNames and the figures, median and ratio arrays; kKinds is their count. The
// tables print the columns by number and leave column 0 out of the ratios, so kLibrary must stay
// first and a new kind needs a new column in each table.
enum Kind { kLibrary, kCurlReset, kHttplib, kCurlTool, kFloor, kKinds };
constexpr const char* kKindNames[kKinds] = {"library", "raw libcurl, one handle reset per call",
                                            "cpp-httplib keep-alive", "curl tool",
                                            "raw-socket floor"};

struct Options {
    std::string nginx = "/usr/sbin/nginx";
    std::string dir = "build/bench/peers";
    int serverCpu = 1;
    int otherCpu = 3;
    int rounds = 9;
};

// On the same CPU client and worker take turns, so a request's time holds the work of both; on
// another CPU the two can overlap.
struct Case {
    const char* title;
    bool https;
    bool large;
    bool sameCpu;
    int batch;     // requests per client and round
    int toolBatch; // URLs of one curl run
};

// With the default 9 rounds, a client of the first case is timed over 9 * 2000 = 18000 requests.
// The 1 MiB case moves far more bytes per request and so has smaller batches.
constexpr Case kCases[] = {
    {"HTTP 212 B, same CPU", false, false, true, 2000, 1000},
    {"HTTPS 212 B, same CPU", true, false, true, 2000, 1000},
    {"HTTP 212 B, other CPU", false, false, false, 1000, 500},
    {"HTTP 1 MiB, same CPU", false, true, true, 200, 100},
};
constexpr int kCaseCount = sizeof kCases / sizeof kCases[0];
// The titles and messages spell out "8", so they must change together with this number.
constexpr int kProcesses = 8;
constexpr double kProcessSeconds = 0.4; // the measured window of each round of 8 processes

// Must be read before the first Pin, which narrows the mask. The children of ProcessesRate put it
// back, since fork hands them the parent's pin.
cpu_set_t g_everyCpu; // the affinity the program started with

// Binds the calling thread; threads and processes it starts afterwards inherit the mask. A failure
// ends the program, because figures taken on the wrong CPU would carry a false label.
void Pin(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) {
        std::fprintf(stderr, "cannot pin to CPU %d\n", cpu);
        std::exit(2);
    }
}

// Path prefix and body size are chosen by the same flag and must stay a pair: bodyBytes also
// steers how MakeClient sets up raw libcurl.
PeerTarget TargetOf(const bench::PeerServer& server, bool https, bool large) {
    PeerTarget target;
    target.https = https;
    target.port = https ? server.httpsPort : server.httpPort;
    target.caFile = server.caFile;
    target.pathPrefix = large ? bench::PeerServer::kLargePrefix : "/";
    target.bodyBytes = large ? bench::kLargeBody : bench::kSmallBody;
    return target;
}

// Gives an empty function for kCurlTool, which has no client inside this process:
// CurlToolPerRequest times whole runs of it. Calling the empty function would throw, so callers
// test it or skip that kind.
PeerRequest MakeClient(Kind kind, const PeerTarget& target) {
    switch (kind) {
    case kLibrary:
        return bench::LibraryPeer(target);
    case kCurlReset:
        // True for the 1 MiB target only, where the report notes this client's body as dropped.
        return bench::CurlResetPeer(target, target.bodyBytes > bench::kSmallBody);
    case kHttplib:
        return bench::HttplibPeer(target);
    case kFloor:
        return bench::SocketFloorPeer(target);
    default:
        return nullptr;
    }
}

// One failed request ends the whole run, so no figure is ever built from a batch with errors in
// it. Children of ProcessesRate report through their pipe instead.
[[noreturn]] void Fail(const char* kind, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", kind, what.c_str());
    std::exit(1);
}

// The count covers the whole process since its start, so only the difference of two readings says
// anything about a batch.
long MinorFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// µs per request of `count` requests; the page faults per request through `faults`.
double TimeBatch(const PeerRequest& request, int count, const char* kind,
                 double* faults = nullptr) {
    // Read before the clock starts, and again only after the time is taken, so that getrusage
    // stays outside the measured span.
    const long faultsBefore = MinorFaults();
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (std::string failed = request(); !failed.empty()) {
            Fail(kind, failed);
        }
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (faults != nullptr) {
        *faults = static_cast<double>(MinorFaults() - faultsBefore) / count;
    }
    // For example, 2000 requests in 50000 µs give 25 µs each.
    return us / count;
}

// Requests per second of 8 processes, each with a client of its own on any CPU, over the same
// window of time.
double ProcessesRate(Kind kind, const PeerTarget& target) {
    // The 300 ms leave the children time to start, connect and warm up. All of them inherit the
    // same two time points, and the steady clock runs alike in every process, so they count over
    // one common window.
    const auto start = Clock::now() + std::chrono::milliseconds(300);
    const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(kProcessSeconds));
    std::vector<pid_t> children;
    std::vector<int> pipes;
    for (int i = 0; i < kProcesses; ++i) {
        // One pipe per child carries a single long. That fits the pipe's buffer, so a child can
        // write it and exit before the parent gets round to reading.
        int ends[2];
        if (::pipe(ends) != 0) {
            Fail(kKindNames[kind], "no pipe");
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ends[0]);
            ::sched_setaffinity(0, sizeof g_everyCpu, &g_everyCpu);
            // Made after the fork, so each process has a connection of its own; a client inherited
            // from the parent would have all of them talking over one socket.
            const PeerRequest request = MakeClient(kind, target);
            long count = 0;
            for (int warm = 0; warm < 20; ++warm) {
                if (!request().empty()) {
                    // -1 marks failure: the counting loop is then skipped and the parent sees a
                    // negative count.
                    count = -1;
                    break;
                }
            }
            std::this_thread::sleep_until(start);
            while (count >= 0 && Clock::now() < end) {
                // A request begun before `end` counts even if it finishes later; a failed one sets
                // -1, which also ends the loop.
                count = request().empty() ? count + 1 : -1;
            }
            // _exit follows rather than exit, so that the child neither flushes output buffers
            // copied from the parent nor runs the parent's exit handlers.
            const ssize_t written = ::write(ends[1], &count, sizeof count);
            ::_exit(written == sizeof count ? 0 : 1);
        }
        ::close(ends[1]);
        // The parent's write end is closed before the next fork, so no later child inherits it. A
        // child that dies without writing therefore gives the read below an end of file, not an
        // endless wait.
        children.push_back(pid);
        pipes.push_back(ends[0]);
    }
    // Every child is read and waited for before a failure is reported. A -1 may slip into the
    // total, but the total is then never used.
    long total = 0;
    bool failed = false;
    for (int i = 0; i < kProcesses; ++i) {
        long count = -1;
        if (::read(pipes[i], &count, sizeof count) != sizeof count || count < 0) {
            failed = true;
        }
        total += count;
        ::close(pipes[i]);
        int status = 0;
        ::waitpid(children[i], &status, 0);
    }
    if (failed) {
        Fail(kKindNames[kind], "a process of the 8 failed");
    }
    // For example, 40000 requests in the 0.4 s window are 100000 per second.
    return total / kProcessSeconds;
}

Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The text after `name`, or null when the argument does not start with it. An empty value,
        // as in "--dir=", is a match too. The pointer leads into `arg` and is valid for this turn
        // of the loop only.
        const auto value = [&](const char* name) -> const char* {
            const std::size_t n = std::strlen(name);
            return arg.compare(0, n, name) == 0 ? arg.c_str() + n : nullptr;
        };
        if (const char* v = value("--nginx=")) {
            options.nginx = v;
        } else if (const char* v = value("--dir=")) {
            options.dir = v;
        } else if (const char* v = value("--server-cpu=")) {
            options.serverCpu = std::atoi(v);
        } else if (const char* v = value("--other-cpu=")) {
            options.otherCpu = std::atoi(v);
        } else if (const char* v = value("--rounds=")) {
            // Zero or text that is no number becomes one round, so that there is something to take
            // a median of.
            options.rounds = std::max(1, std::atoi(v));
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            std::exit(2);
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    ::sched_getaffinity(0, sizeof g_everyCpu, &g_everyCpu);
    // Were the two CPUs equal, the "other CPU" case would measure the same thing as its neighbour.
    // Checked before the server is started.
    if (!CPU_ISSET(options.serverCpu, &g_everyCpu) || !CPU_ISSET(options.otherCpu, &g_everyCpu) ||
        options.serverCpu == options.otherCpu) {
        std::fprintf(stderr, "CPUs %d and %d must be two CPUs this process may use\n",
                     options.serverCpu, options.otherCpu);
        return 2;
    }
    try {
        // Declared before the clients and so destroyed after them: their connections close while
        // the server object still exists.
        const bench::PeerServer server(options.nginx, options.dir, options.serverCpu);

        // One client of every kind for every case, each keeping its own connection.
        std::vector<double> figures[kCaseCount + 1][kKinds];
        // Unlike `figures`, this has no extra row for the 8 processes, and the curl tool's entries
        // stay empty: only batches run inside this process are counted.
        std::vector<double> faults[kCaseCount][kKinds]; // page faults per request
        std::vector<PeerRequest> clients[kCaseCount];
        for (int c = 0; c < kCaseCount; ++c) {
            const PeerTarget target = TargetOf(server, kCases[c].https, kCases[c].large);
            // Each client is created and warmed on the CPU it is later measured on.
            Pin(kCases[c].sameCpu ? options.serverCpu : options.otherCpu);
            for (int k = 0; k < kKinds; ++k) {
                // The empty function of the curl tool is stored as well, so that the position in
                // the vector equals the kind.
                clients[c].push_back(MakeClient(static_cast<Kind>(k), target));
                if (clients[c].back()) {
                    TimeBatch(clients[c].back(), 20, kKindNames[k]); // connect, warm up
                }
            }
        }
        // Every round visits every case and client, so a slow drift of the machine touches all of
        // them rather than the one that happened to run then.
        for (int round = 0; round < options.rounds; ++round) {
            for (int c = 0; c < kCaseCount; ++c) {
                const Case& one = kCases[c];
                const PeerTarget target = TargetOf(server, one.https, one.large);
                // Pinned anew for each case, since the one before may have left the process on the
                // other CPU.
                Pin(one.sameCpu ? options.serverCpu : options.otherCpu);
                for (int i = 0; i < kKinds; ++i) {
                    // Round 0 runs the kinds as 0 1 2 3 4, round 1 as 1 2 3 4 0; over five rounds
                    // each kind takes each place once.
                    const int k = (i + round) % kKinds;
                    if (k == kCurlTool) {
                        std::string error;
                        const double us = bench::CurlToolPerRequest(target, one.toolBatch, error);
                        // A negative time signals a failed run, with the reason in `error`.
                        if (us < 0) {
                            Fail(kKindNames[k], error);
                        }
                        figures[c][k].push_back(us);
                    } else {
                        double perRequest = 0;
                        figures[c][k].push_back(
                            TimeBatch(clients[c][k], one.batch, kKindNames[k], &perRequest));
                        faults[c][k].push_back(perRequest);
                    }
                }
            }
            // The extra row at index kCaseCount: small HTTP bodies, with new processes and clients
            // each round. The parent's warmed clients stay idle meanwhile, and the curl tool is
            // left out.
            const PeerTarget small = TargetOf(server, false, false);
            for (int i = 0; i < kKinds; ++i) {
                const int k = (i + round) % kKinds;
                if (k != kCurlTool) {
                    figures[kCaseCount][k].push_back(ProcessesRate(static_cast<Kind>(k), small));
                }
            }
            std::fprintf(stderr, "round %d of %d done\n", round + 1, options.rounds);
        }

        double median[kCaseCount + 1][kKinds];
        for (int c = 0; c <= kCaseCount; ++c) {
            for (int k = 0; k < kKinds; ++k) {
                median[c][k] = bench::Median(figures[c][k]);
            }
        }
        bench::Report report;
        report.Line("%s on 127.0.0.1, one worker on CPU %d; the client on CPU %d (same) or %d "
                    "(other); %s",
                    server.version.c_str(), options.serverCpu, options.serverCpu, options.otherCpu,
                    curl_version());
        report.Line("median of %d interleaved rounds, us per warm request (8 processes: "
                    "requests/s, on any CPU)",
                    options.rounds);
        report.Blank();
        report.Line("| case | %s | %s | %s | %s | %s |", kKindNames[0], kKindNames[1],
                    kKindNames[2], kKindNames[3], kKindNames[4]);
        report.Line("|---|---:|---:|---:|---:|---:|");
        // The format is a parameter because times need a decimal and requests per second do not.
        const auto row = [&](const char* title, const double* values, const char* format) {
            report.Line("| %s | %s | %s | %s | %s | %s |", title, Figure(values[0], format).c_str(),
                        Figure(values[1], format).c_str(), Figure(values[2], format).c_str(),
                        Figure(values[3], format).c_str(), Figure(values[4], format).c_str());
        };
        for (int c = 0; c < kCaseCount; ++c) {
            row(kCases[c].title, median[c], "%.1f");
        }
        row("8 processes, HTTP 212 B, requests/s", median[kCaseCount], "%.0f");
        for (int c = 0; c < kCaseCount; ++c) {
            if (kCases[c].large) {
                report.Blank();
                report.Line("%s, page faults per warm request (median): library %s, raw libcurl "
                            "%s (body dropped), cpp-httplib %s, floor %s",
                            kCases[c].title,
                            Figure(bench::Median(faults[c][kLibrary]), "%.2f").c_str(),
                            Figure(bench::Median(faults[c][kCurlReset]), "%.2f").c_str(),
                            Figure(bench::Median(faults[c][kHttplib]), "%.2f").c_str(),
                            Figure(bench::Median(faults[c][kFloor]), "%.2f").c_str());
            }
        }

        // The library's cost relative to each peer: its time over theirs, or their rate over its.
        double ratio[kCaseCount + 1][kKinds];
        // Rates are divided the other way round, so that below 1 means cheaper in every row: 30 µs
        // against a peer's 40 gives 0.75, and 100000 requests/s against a peer's 80000 gives 0.80.
        for (int c = 0; c <= kCaseCount; ++c) {
            for (int k = 0; k < kKinds; ++k) {
                ratio[c][k] = c < kCaseCount ? bench::Ratio(median[c][kLibrary], median[c][k])
                                             : bench::Ratio(median[c][k], median[c][kLibrary]);
            }
        }
        report.Blank();
        report.Line("| the library's cost relative to (1.00: the same; below: cheaper) | %s | %s "
                    "| %s | %s |",
                    kKindNames[1], kKindNames[2], kKindNames[3], kKindNames[4]);
        report.Line("|---|---:|---:|---:|---:|");
        for (int c = 0; c <= kCaseCount; ++c) {
            report.Line("| %s | %s | %s | %s | %s |",
                        c < kCaseCount ? kCases[c].title : "8 processes, HTTP 212 B",
                        Figure(ratio[c][1], "%.2f").c_str(), Figure(ratio[c][2], "%.2f").c_str(),
                        Figure(ratio[c][3], "%.2f").c_str(), Figure(ratio[c][4], "%.2f").c_str());
        }

        for (int c = 0; c <= kCaseCount; ++c) {
            const std::string title = c < kCaseCount ? kCases[c].title : "8 processes, HTTP 212 B";
            // Raw libcurl drops the large body, so a ratio to it would not compare equal work;
            // this case is held to the floor alone.
            if (c < kCaseCount && kCases[c].large) {
                report.Target(title + ": library / floor (at most 1.2)", ratio[c][kFloor],
                              Limit::AtMost, 1.2, "%.2f");
                continue;
            }
            report.Target(title + ": library / raw libcurl (at most 1.00)", ratio[c][kCurlReset],
                          Limit::AtMost, 1.0, "%.2f");
            report.Target(title + ": library / cpp-httplib (at most 1.00)", ratio[c][kHttplib],
                          Limit::AtMost, 1.0, "%.2f");
            // The row of the 8 processes has no entry in kCases, so the index is tested first.
            if (c < kCaseCount && kCases[c].sameCpu) {
                report.Target(title + ": library / floor (at most 1.4)", ratio[c][kFloor],
                              Limit::AtMost, 1.4, "%.2f");
            }
        }
        report.Finish("peers: the library, raw libcurl, cpp-httplib, curl and a raw socket against "
                      "nginx");
    } catch (const std::exception& e) {
        // Exceptions from the setup or the measuring end here; a failed request does not, as Fail
        // has already left the program.
        std::fprintf(stderr, "bench_peers: %s\n", e.what());
        return 1;
    }
    return 0;
}
