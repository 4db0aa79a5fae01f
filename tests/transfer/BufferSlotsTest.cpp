// libcurl's transfer buffers kept in slots: only the sizes the library sets are kept, never more
// than the ceiling at once under many threads, each block with one owner; requests and uploads
// from several threads reuse a few slots; the regions go at the library's unload only when no
// block is held; under AddressSanitizer a block given back is not addressable.
#include "ServerSuite.h"
#include "host/HostCalls.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"
#include "runtime/BufferSlots.h"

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

using dataaccess::kBufferSlots;

constexpr std::size_t kReceiveBlock = dataaccess::kReceiveBufferBytes + 1;
constexpr std::size_t kFileUploadBlock = dataaccess::kUploadFileBufferBytes;
constexpr std::size_t kUploadBlock = dataaccess::kUploadDefaultBufferBytes;
const std::vector<std::size_t> kSizes = {kReceiveBlock, kFileUploadBlock, kUploadBlock};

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

TEST(BufferSlots, OnlyTheSizesTheLibrarySetsAreKept) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{16384}, kReceiveBlock - 1, kReceiveBlock + 1,
          kFileUploadBlock + 1, kUploadBlock - 1, 2 * kReceiveBlock}) {
        EXPECT_EQ(dataaccess::TakeBufferSlot(size), nullptr) << size;
    }
    for (const std::size_t size : kSizes) {
        void* kept = dataaccess::TakeBufferSlot(size);
        ASSERT_NE(kept, nullptr) << size;
        EXPECT_EQ(dataaccess::BufferSlotBytes(kept), size);
        // Pointers the slots did not hand out are not theirs: malloc's, and inside a block.
        void* other = std::malloc(size);
        ASSERT_NE(other, nullptr);
        const std::vector<void*> others = {other, static_cast<char*>(kept) + 1,
                                           static_cast<char*>(kept) + 4096, nullptr};
        for (void* pointer : others) {
            EXPECT_EQ(dataaccess::BufferSlotBytes(pointer), 0u) << size;
            EXPECT_FALSE(dataaccess::GiveBufferSlotBack(pointer)) << size;
        }
        std::free(other);
        const std::size_t taken = dataaccess::BufferSlotsTaken(size);
        EXPECT_TRUE(dataaccess::GiveBufferSlotBack(kept));
        EXPECT_EQ(dataaccess::BufferSlotsTaken(size), taken - 1) << size;
    }
}

TEST(BufferSlots, ThreadsNeverHoldMoreThanTheCeilingAndEachBlockHasOneOwner) {
    constexpr std::size_t kThreads = kBufferSlots + 32;
    constexpr int kRounds = 12;
    for (const std::size_t size : kSizes) {
        const std::size_t before = dataaccess::BufferSlotsTaken(size);
        Barrier barrier(kThreads);
        std::atomic<std::size_t> kept{0};
        std::atomic<int> overwritten{0};
        std::vector<std::size_t> keptPerRound(kRounds, 0);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round) {
                    auto* block = static_cast<unsigned char*>(dataaccess::TakeBufferSlot(size));
                    const auto mark =
                        static_cast<unsigned char>(t * 31 + static_cast<unsigned>(round));
                    if (block != nullptr) {
                        kept.fetch_add(1);
                        std::memset(block, mark, size);
                    }
                    barrier.Wait(); // every thread holds what it got
                    if (t == 0) {
                        keptPerRound[static_cast<std::size_t>(round)] = kept.load();
                    }
                    barrier.Wait();
                    if (block != nullptr) {
                        for (std::size_t i = 0; i < size; i += 4093) {
                            overwritten.fetch_add(block[i] != mark);
                        }
                        overwritten.fetch_add(block[size - 1] != mark);
                        EXPECT_TRUE(dataaccess::GiveBufferSlotBack(block));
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
            EXPECT_EQ(keptPerRound[static_cast<std::size_t>(round)], kBufferSlots - before)
                << "size " << size << ", round " << round;
        }
        EXPECT_EQ(overwritten.load(), 0) << size;
        EXPECT_EQ(dataaccess::BufferSlotsTaken(size), before) << size;
        EXPECT_LE(dataaccess::BufferSlotsEverTaken(size), kBufferSlots) << size;
    }
}

// In a child process, as at the library's unload: a region goes only when none of its blocks
// is held, and its blocks come from malloc afterwards.
TEST(BufferSlotsDeathTest, ARegionGoesOnlyWhenNoneOfItsBlocksIsHeld) {
    EXPECT_EXIT(
        {
            void* held = dataaccess::TakeBufferSlot(kReceiveBlock);
            void* given = dataaccess::TakeBufferSlot(kUploadBlock);
            const bool givenBack = dataaccess::GiveBufferSlotBack(given);
            dataaccess::ReleaseBufferSlots();
            const bool heldKept = held != nullptr && dataaccess::BufferSlotBytes(held) != 0 &&
                                  dataaccess::TakeBufferSlot(kReceiveBlock) != nullptr;
            const bool givenGone = dataaccess::BufferSlotBytes(given) == 0 &&
                                   dataaccess::TakeBufferSlot(kUploadBlock) == nullptr;
            std::exit(givenBack && heldKept && givenGone ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

class BufferSlotsTransfers : public ServerSuite {};

TEST_F(BufferSlotsTransfers, RequestsAndUploadsFromThreadsReuseAFewSlots) {
    constexpr int kThreads = 8;
    constexpr int kCalls = 30;
    const std::size_t size = 300 * 1024;
    const std::string big = server_->BaseUrl() + "big/" + std::to_string(size) + "/";
    const std::string expected = testsupport::PatternBytes(size);
    const std::string file =
        testsupport::WriteTempFile("slots-upload", std::string(600 * 1024, 'u'));
    std::vector<std::size_t> everBefore;
    for (const std::size_t block : kSizes) {
        everBefore.push_back(dataaccess::BufferSlotsEverTaken(block));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                const hosttest::Outcome out =
                    (t + i) % 2 == 0 ? hosttest::Request(SP7_V3_DEVICES_INFO, CApiParam(), big)
                                     : hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD, CApiParam(),
                                                        big, file.c_str());
                wrong.fetch_add(out.rc != RC_OK || out.body != expected);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    // libcurl's receive and file upload buffers came from the slots (its memory functions are
    // the library's), at most one of each a thread, and all were given back.
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_GT(dataaccess::BufferSlotsEverTaken(kSizes[k]), 0u) << kSizes[k];
        EXPECT_LE(dataaccess::BufferSlotsEverTaken(kSizes[k]), everBefore[k] + kThreads)
            << kSizes[k];
        EXPECT_EQ(dataaccess::BufferSlotsTaken(kSizes[k]), 0u) << kSizes[k];
    }
}

#if defined(__SANITIZE_ADDRESS__)
TEST(BufferSlotsDeathTest, BlocksAreAddressableOnlyWhileTaken) {
    for (const std::size_t size : kSizes) {
        auto* block = static_cast<volatile char*>(dataaccess::TakeBufferSlot(size));
        ASSERT_NE(block, nullptr);
        block[0] = 'a';
        block[size - 1] = 'z';
        EXPECT_DEATH(block[size] = 'x', "use-after-poison") << size;
        dataaccess::GiveBufferSlotBack(const_cast<char*>(block));
        EXPECT_DEATH(block[0] = 'b', "use-after-poison") << size;
    }
}
#endif

} // namespace
