// Requests from many threads at once, starting with the process's very first calls.
#include "host/HostCalls.h"
#include "testsupport/TestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using hosttest::Outcome;
using hosttest::Params;
using hosttest::Request;

// Starts all threads, lets them run the body together, and joins them.
template <typename Body> void RunTogether(int threads, Body body) {
    std::atomic<int> waiting{threads};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
                std::this_thread::yield();
            }
            body(t);
        });
    }
    for (std::thread& thread : pool) {
        thread.join();
    }
}

// Must run first in this process: the transport does not exist yet.
TEST(RequestThreads, ConcurrentFirstCallsShareOneTransport) {
    testsupport::TestServer server;
    constexpr int kThreads = 16;
    std::vector<Outcome> outcomes(kThreads);
    RunTogether(kThreads, [&](int t) {
        const std::string path = "first/" + std::to_string(t);
        outcomes[t] =
            Request(SP7_V3_DEVICES_INFO, Params({{"pathparam", path.c_str()}}), server.BaseUrl());
    });
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(outcomes[t].rc, RC_OK) << t;
        EXPECT_EQ(outcomes[t].body, "GET /v3/devices/infofirst/" + std::to_string(t) + " 0") << t;
    }
    EXPECT_EQ(server.RequestCount(), static_cast<std::size_t>(kThreads));
}

TEST(RequestThreads, EveryThreadGetsItsOwnBodyIntact) {
    testsupport::TestServer server;
    constexpr int kThreads = 12;
    constexpr int kRounds = 15;
    std::atomic<int> failures{0};
    RunTogether(kThreads, [&](int t) {
        for (int round = 0; round < kRounds; ++round) {
            const std::size_t size = 1000 + static_cast<std::size_t>(t) * 7919 + round * 13;
            const std::string prefix = "big/" + std::to_string(size) + "/";
            const int action = (round % 3 == 0) ? 33 : (round % 3 == 1) ? 1 : 113;
            const Outcome out =
                Request(action, Params({{"url", "k=v"}}), server.BaseUrl() + prefix);
            bool intact = out.rc == RC_OK && out.body.size() == size && out.zeroTerminated;
            for (std::size_t i = 0; intact && i < size; ++i) {
                intact = static_cast<unsigned char>(out.body[i]) == testsupport::PatternByte(i);
            }
            if (!intact) {
                failures.fetch_add(1);
            }
        }
    });
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(server.RequestCount(), static_cast<std::size_t>(kThreads * kRounds));
}

} // namespace
