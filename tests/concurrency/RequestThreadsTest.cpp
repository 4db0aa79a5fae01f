// Requests from many threads at once, starting with the process's very first calls.
#include "host/HostCalls.h"
#include "testsupport/TestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using hosttest::Outcome;
using hosttest::Params;
using hosttest::Request;

// Starts all threads, lets them run the body together, and joins them.
template <typename Body> void RunTogether(int threads, Body body) {
    // Counts the threads that have not started yet. Each one lowers it and then yields until it
    // reads 0, so no body runs before the last thread exists and the calls overlap as much as
    // possible.
    std::atomic<int> waiting{threads};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop changes it. The body and the
        // counter are captured by reference, which holds because the joins below come before this
        // function returns.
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
    // Sized before the threads start, so each one writes only its own element and no lock is
    // needed. The results are read after the joins.
    std::vector<Outcome> outcomes(kThreads);
    RunTogether(kThreads, [&](int t) {
        const std::string path = "first/" + std::to_string(t);
        outcomes[t] =
            Request(SP7_V3_DEVICES_INFO, Params({{"pathparam", path.c_str()}}), server.BaseUrl());
    });
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(outcomes[t].rc, RC_OK) << t;
        // The path parameter is appended to the API path with no slash between them, so thread 3
        // expects "GET /v3/devices/infofirst/3 0". A reply handed to the wrong thread shows up as
        // a different number.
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
            // Gives each pair of thread and round its own size: thread 2 in round 3 asks for 1000
            // + 15838 + 39 = 16877 bytes. The rounds add at most 182, less than the 7919 between
            // threads, so a body delivered to the wrong caller has the wrong length.
            const std::size_t size = 1000 + static_cast<std::size_t>(t) * 7919 + round * 13;
            const std::string prefix = "big/" + std::to_string(size) + "/";
            // Rounds 0, 1 and 2 use actions 33, 1 and 113, and then the cycle repeats.
            const int action = (round % 3 == 0) ? 33 : (round % 3 == 1) ? 1 : 113;
            const Outcome out =
                Request(action, Params({{"url", "k=v"}}), server.BaseUrl() + prefix);
            // The size is compared first, so the loop below, which runs only while intact holds,
            // cannot index past the end of a short body.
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
    // 12 threads times 15 rounds make 180 requests, so a call that was silently repeated or
    // dropped is noticed too.
    EXPECT_EQ(server.RequestCount(), static_cast<std::size_t>(kThreads * kRounds));
}

// Large bodies, whose buffers are kept for reuse once released, handed by the calling threads to
// one thread that checks and releases them: every body arrives intact in its own buffer.
TEST(RequestThreads, LargeBodiesReleasedOnAnotherThreadStayIntact) {
    testsupport::TestServer server;
    constexpr int kThreads = 6;
    constexpr int kRounds = 12;
    std::mutex mutex;
    std::condition_variable ready;
    std::vector<std::pair<char*, std::size_t>> handed; // buffer and expected length
    // Guarded by the mutex like the list. It tells the releaser whether more buffers can still
    // come.
    int callersLeft = kThreads;
    std::atomic<int> failures{0};
    std::thread releaser([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // Wakes for a buffer or for the end of the last caller. An empty list after the wait
            // therefore means that no caller is left, and buffers still queued at that point are
            // checked and released before the thread returns.
            ready.wait(lock, [&] { return !handed.empty() || callersLeft == 0; });
            if (handed.empty()) {
                return;
            }
            const auto [buffer, size] = handed.back();
            handed.pop_back();
            // The check and the release run without the lock, so callers can hand over more
            // buffers meanwhile. The pair was copied out before the pop, so it stays valid.
            lock.unlock();
            bool intact = buffer[size] == '\0';
            for (std::size_t i = 0; intact && i < size; ++i) {
                intact = static_cast<unsigned char>(buffer[i]) == testsupport::PatternByte(i);
            }
            failures.fetch_add(intact ? 0 : 1);
            ReleaseData(buffer);
            lock.lock();
        }
    });
    RunTogether(kThreads, [&](int t) {
        for (int round = 0; round < kRounds; ++round) {
            // Cycles through five sizes from 65536 to 265536 bytes. Thread 1 in round 2 gives 14 %
            // 5 = 4, so 65536 + 200000 = 265536.
            const std::size_t size =
                64 * 1024 + static_cast<std::size_t>((t * kRounds + round) % 5) * 50000;
            const std::string base = server.BaseUrl() + "big/" + std::to_string(size) + "/";
            char* buffer = nullptr;
            int length = -1;
            const RESULTCODE rc =
                SyncRequest(SP7_V3_DEVICES_INFO, CApiParam(), &buffer, base.c_str(), &length);
            if (rc != RC_OK || length != static_cast<int>(size) || buffer == nullptr) {
                failures.fetch_add(1);
                // A failed call is not handed over, so its buffer is released here.
                ReleaseData(buffer);
                continue;
            }
            const std::lock_guard<std::mutex> lock(mutex);
            handed.emplace_back(buffer, size);
            ready.notify_one();
        }
        // Lowered under the mutex, so the change cannot fall between the releaser's test of its
        // condition and its sleep, which would lose the wake-up.
        const std::lock_guard<std::mutex> lock(mutex);
        --callersLeft;
        ready.notify_one();
    });
    releaser.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
