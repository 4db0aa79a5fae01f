// How long a cancelled call takes to return: the time from CancelCalls to the return of the
// call it ends, median and worst of many, for a call stuck in each of three waits: a request
// waiting on a server that never answers, an upload blocked by a server that does not read, and a
// name lookup through a DNS server that never answers ("domainip"). Everything on 127.0.0.1.
//
//   bench_cancel [--rounds=N]   (200 by default)
#include "Report.h"

#include "testsupport/DnsResponder.h"
#include "testsupport/FaultServer.h"
#include "testsupport/TestPki.h"

#include <DataAccess/DataAccess.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::FaultServer;
using testsupport::Script;
using testsupport::Step;

constexpr double kTargetMs = 50.0;

// One kind of stuck call: how it is made, and what counts its waits (connections or queries
// the server saw), so that a round knows when its call is waiting.
struct Stuck {
    const char* what;
    std::function<int(const CApiParam&)> call;
    std::function<std::size_t()> waits;
};

// Times of `rounds` cancels, in milliseconds, or an empty list when a call did not end as
// cancelled.
std::vector<double> Measure(const Stuck& stuck, int rounds) {
    std::vector<double> times;
    CApiParam param;
    param.AddParam("calltag", "bench");
    for (int round = 0; round < rounds; ++round) {
        const std::size_t before = stuck.waits();
        Clock::time_point returned;
        int rc = -1;
        std::thread call([&] {
            rc = stuck.call(param);
            returned = Clock::now();
        });
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
        while (stuck.waits() == before && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Inside the wait, not at its edge.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const Clock::time_point cancelled = Clock::now();
        CancelCalls("bench");
        call.join();
        if (rc == RC_OK || (rc != RC_REQUEST_FAILED && rc != 42)) {
            std::fprintf(stderr, "%s: round %d ended with %d, not cancelled\n", stuck.what, round,
                         rc);
            return {};
        }
        times.push_back(std::chrono::duration<double, std::milli>(returned - cancelled).count());
    }
    return times;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 200;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::max(1, std::atoi(argv[i] + 9));
        } else {
            std::fprintf(stderr, "usage: bench_cancel [--rounds=N]\n");
            return 2;
        }
    }

    // Each connection of these waits until the server stops; a cancelled client goes away.
    FaultServer silent(Script{{Step::Sleep(600000)}});
    FaultServer notReading(Script{{Step::Sleep(600000)}, false});
    testsupport::DnsResponder dns;
    dns.SetMode(testsupport::DnsMode::Silent);
    const std::string file =
        testsupport::WriteTempFile("bench-cancel.bin", std::string(32 << 20, 'u'));
    const std::string silentBase = silent.BaseUrl();
    const std::string uploadBase = notReading.BaseUrl();
    const std::string namedBase = "http://cam.example:" + std::to_string(silent.Port()) + "/";
    const std::string servers = dns.ServerList();

    auto request = [](const std::string& base, const CApiParam& param) {
        char* body = nullptr;
        int length = 0;
        const int rc = SyncRequest(SP7_V3_DEVICES_INFO, param, &body, base.c_str(), &length);
        ReleaseData(body);
        return rc;
    };
    const Stuck cases[] = {
        {"request waiting on a silent server",
         [&](const CApiParam& param) { return request(silentBase, param); },
         [&] { return silent.ConnectionCount(); }},
        {"upload blocked by a server that does not read",
         [&](const CApiParam& param) {
             char* body = nullptr;
             int length = 0;
             const int rc =
                 SyncUpload(SP7_V3_VARLOPRO_FILE_UPLOAD, param, &body, uploadBase.c_str(), &length,
                            file.c_str(), nullptr, nullptr, 0);
             ReleaseData(body);
             return rc;
         },
         [&] { return notReading.ConnectionCount(); }},
        {"name lookup through a silent DNS server",
         [&](const CApiParam& param) {
             CApiParam withDns = param;
             withDns.AddParam("domainip", servers.c_str());
             return request(namedBase, withDns);
         },
         [&] { return dns.QueryCount(); }},
    };

    bench::Report report;
    report.Line("Time from CancelCalls to the return of the call it ends, %d rounds each", rounds);
    report.Line("%-48s %10s %10s", "call stuck in", "median ms", "worst ms");
    for (const Stuck& stuck : cases) {
        const std::vector<double> times = Measure(stuck, rounds);
        const double median = bench::Median(times);
        const double worst =
            times.empty() ? bench::kNotMeasured : *std::max_element(times.begin(), times.end());
        report.Line("%-48s %10s %10s", stuck.what, bench::Figure(median, "%.2f").c_str(),
                    bench::Figure(worst, "%.2f").c_str());
        report.Target(std::string(stuck.what) + ", worst ms", worst, bench::Limit::AtMost,
                      kTargetMs, "%.2f");
    }
    report.Finish("cancelling calls");
    return 0;
}
