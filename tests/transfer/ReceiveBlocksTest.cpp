// libcurl's receive buffers kept in slots: only their size is kept, never more than the ceiling
// at once under many threads, each block with one owner; transfers from several threads reuse a
// few slots; under AddressSanitizer a block given back is not addressable.
#include "ServerSuite.h"
#include "testsupport/TestServer.h"
#include "runtime/HttpTransport.h"
#include "runtime/ReceiveBlocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using dataaccess::kReceiveBlockBytes;
using dataaccess::kReceiveBlockSlots;

// Lets every thread of a round reach the same point before any goes on.
class Barrier {
public:
    explicit Barrier(std::size_t count) : count_(count) {}
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::size_t round = round_;
        if (++waiting_ == count_) {
            waiting_ = 0;
            ++round_;
            woken_.notify_all();
            return;
        }
        woken_.wait(lock, [&] { return round_ != round; });
    }

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    std::size_t count_;
    std::size_t waiting_ = 0;
    std::size_t round_ = 0;
};

TEST(ReceiveBlocks, OnlyTheReceiveBufferSizeIsKept) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{16384}, kReceiveBlockBytes - 1,
                                   kReceiveBlockBytes + 1, 2 * kReceiveBlockBytes}) {
        EXPECT_EQ(dataaccess::TakeReceiveBlock(size), nullptr) << size;
    }
    void* kept = dataaccess::TakeReceiveBlock(kReceiveBlockBytes);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(dataaccess::IsReceiveBlock(kept));
    // Pointers the slots did not hand out are not theirs: malloc's, and inside a slot's block.
    void* other = std::malloc(kReceiveBlockBytes);
    ASSERT_NE(other, nullptr);
    const std::vector<void*> others = {other, static_cast<char*>(kept) + 1, nullptr};
    for (void* pointer : others) {
        EXPECT_FALSE(dataaccess::IsReceiveBlock(pointer));
        EXPECT_FALSE(dataaccess::GiveReceiveBlockBack(pointer));
    }
    std::free(other);
    const std::size_t taken = dataaccess::ReceiveBlocksTaken();
    EXPECT_TRUE(dataaccess::GiveReceiveBlockBack(kept));
    EXPECT_EQ(dataaccess::ReceiveBlocksTaken(), taken - 1);
}

TEST(ReceiveBlocks, ThreadsNeverHoldMoreThanTheCeilingAndEachBlockHasOneOwner) {
    constexpr std::size_t kThreads = kReceiveBlockSlots + 32;
    constexpr int kRounds = 20;
    const std::size_t before = dataaccess::ReceiveBlocksTaken();
    Barrier barrier(kThreads);
    std::atomic<std::size_t> kept{0};
    std::atomic<int> overwritten{0};
    std::vector<std::size_t> keptPerRound(kRounds, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                auto* block =
                    static_cast<unsigned char*>(dataaccess::TakeReceiveBlock(kReceiveBlockBytes));
                const auto mark = static_cast<unsigned char>(t * 31 + static_cast<unsigned>(round));
                if (block != nullptr) {
                    kept.fetch_add(1);
                    std::memset(block, mark, kReceiveBlockBytes);
                }
                barrier.Wait(); // every thread holds what it got
                if (t == 0) {
                    keptPerRound[static_cast<std::size_t>(round)] = kept.load();
                }
                barrier.Wait();
                if (block != nullptr) {
                    for (std::size_t i = 0; i < kReceiveBlockBytes; i += 4093) {
                        overwritten.fetch_add(block[i] != mark);
                    }
                    overwritten.fetch_add(block[kReceiveBlockBytes - 1] != mark);
                    EXPECT_TRUE(dataaccess::GiveReceiveBlockBack(block));
                    kept.fetch_sub(1);
                }
                barrier.Wait(); // every block given back before the next round takes
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int round = 0; round < kRounds; ++round) {
        EXPECT_EQ(keptPerRound[static_cast<std::size_t>(round)], kReceiveBlockSlots - before)
            << "round " << round;
    }
    EXPECT_EQ(overwritten.load(), 0);
    EXPECT_EQ(dataaccess::ReceiveBlocksTaken(), before);
    EXPECT_LE(dataaccess::ReceiveBlocksEverTaken(), kReceiveBlockSlots);
}

// In a child process, as the library's unload: the region goes only when no block is held, and
// every block comes from malloc afterwards.
TEST(ReceiveBlocksDeathTest, TheRegionGoesOnlyWhenNoBlockIsHeld) {
    EXPECT_EXIT(
        {
            void* block = dataaccess::TakeReceiveBlock(kReceiveBlockBytes);
            dataaccess::ReleaseReceiveBlocks();
            const bool keptWhileHeld = block != nullptr && dataaccess::IsReceiveBlock(block);
            const bool givenBack = dataaccess::GiveReceiveBlockBack(block);
            dataaccess::ReleaseReceiveBlocks();
            const bool released = !dataaccess::IsReceiveBlock(block) &&
                                  dataaccess::TakeReceiveBlock(kReceiveBlockBytes) == nullptr;
            std::exit(keptWhileHeld && givenBack && released ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

class ReceiveBlocksTransfers : public ServerSuite {};

TEST_F(ReceiveBlocksTransfers, TransfersFromThreadsReuseAFewSlots) {
    constexpr int kThreads = 8;
    constexpr int kCalls = 40;
    const std::size_t size = 300 * 1024;
    const std::string url = server_->BaseUrl() + "big/" + std::to_string(size) + "/";
    const std::string expected = testsupport::PatternBytes(size);
    dataaccess::HttpTransport transport(dataaccess::TransportSettings{false, 30, INT32_MAX});
    const std::size_t everBefore = dataaccess::ReceiveBlocksEverTaken();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i) {
                char* out = nullptr;
                int len = -1;
                const RESULTCODE rc = transport.DispatchRequest(url.c_str(), 0, "", "", "", "", "",
                                                                nullptr, &out, &len);
                wrong.fetch_add(rc != RC_OK || out == nullptr ||
                                std::string(out, static_cast<std::size_t>(len)) != expected);
                ReleaseData(out);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    // libcurl's buffers came from the slots (its memory functions are the library's), at most
    // one a thread, all given back when the transfers were done.
    EXPECT_GT(dataaccess::ReceiveBlocksEverTaken(), 0u);
    EXPECT_LE(dataaccess::ReceiveBlocksEverTaken(), everBefore + kThreads);
    EXPECT_EQ(dataaccess::ReceiveBlocksTaken(), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(ReceiveBlocksDeathTest, BlocksAreAddressableOnlyWhileTaken) {
    auto* block = static_cast<volatile char*>(dataaccess::TakeReceiveBlock(kReceiveBlockBytes));
    ASSERT_NE(block, nullptr);
    block[0] = 'a';
    block[kReceiveBlockBytes - 1] = 'z';
    EXPECT_DEATH(block[kReceiveBlockBytes] = 'x', "use-after-poison");
    dataaccess::GiveReceiveBlockBack(const_cast<char*>(block));
    EXPECT_DEATH(block[0] = 'b', "use-after-poison");
}
#endif

} // namespace
