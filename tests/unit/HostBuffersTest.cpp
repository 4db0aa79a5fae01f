// The buffers handed to the host: which are taken back, and which are kept for reuse.
#include "buffers/HostBuffer.h"
#include "buffers/LiveBlocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace dataaccess;

// A released buffer of `size` body bytes, as a transfer hands it over.
char* HandedOver(std::size_t size) {
    ResponseBody response(INT32_MAX);
    const std::string body(size, 'x');
    EXPECT_TRUE(response.Append(body.data(), body.size()));
    char* out = nullptr;
    int len = -1;
    response.HandOver(&out, &len);
    return out;
}

// Only a buffer handed out and not released since is taken back (kept or freed); every other
// pointer leaves the kept buffers and the registry as they were, also past the registry's first
// tables.
TEST(HostBuffers, OnlyBuffersTheHostHoldsAreTakenBack) {
    constexpr std::size_t kMiB = 1024 * 1024;
    const std::size_t live = LiveBlockCount();
    char* large = HandedOver(kMiB);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(LiveBlockCount(), live + 1);
    const std::size_t kept = KeptBuffersNow().count;
    FreeHostBuffer(large);
    EXPECT_EQ(KeptBuffersNow().count, kept + 1);
    EXPECT_EQ(LiveBlockCount(), live);
    FreeHostBuffer(large);
    FreeHostBuffer(large + 16);
    EXPECT_EQ(KeptBuffersNow().count, kept + 1) << "kept once";

    char* body = HandedOver(kMiB);
    FreeHostBuffer(body + 4096);
    FreeHostBuffer(body + 1);
    EXPECT_EQ(KeptBuffersNow().count, kept + 1);
    EXPECT_EQ(LiveBlockCount(), live + 1);
    FreeHostBuffer(body);
    EXPECT_EQ(KeptBuffersNow().count, kept + 2);

    std::vector<char*> many;
    for (int i = 0; i < 5000; ++i) {
        many.push_back(HandedOver(static_cast<std::size_t>(i % 7)));
    }
    EXPECT_EQ(LiveBlockCount(), live + 5000);
    for (std::size_t i = 0; i < many.size(); i += 2) {
        FreeHostBuffer(many[i]);
    }
    EXPECT_EQ(LiveBlockCount(), live + 2500);
    for (std::size_t i = 0; i < many.size(); ++i) {
        FreeHostBuffer(many[i]); // the even ones a second time
    }
    EXPECT_EQ(LiveBlockCount(), live);
}

// Last of the buffer tests: after it, the process keeps no released buffer (one process runs
// them all on Windows).
TEST(HostBuffers, ReleasedOnesAreKeptWithinTheirBoundsAndFreedAtUnload) {
    constexpr std::size_t kMiB = 1024 * 1024;
    struct Case {
        const char* what;
        std::size_t size; // body bytes of each buffer
        int released;     // buffers released one after the other
        std::size_t count;
        std::size_t bytes; // what is kept afterwards
    };
    // Small ones are freed, not kept (buffers of other tests may be kept already).
    const std::size_t countBefore = KeptBuffersNow().count;
    const std::size_t bytesBefore = KeptBuffersNow().bytes;
    for (int i = 0; i < 3; ++i) {
        FreeHostBuffer(HandedOver(kSmallestKept - 2));
    }
    EXPECT_EQ(KeptBuffersNow().count, countBefore);
    EXPECT_EQ(KeptBuffersNow().bytes, bytesBefore);
    const Case cases[] = {
        {"at most a few", 100 * 1024, 12, kKeptBuffers, kKeptBuffers * (100 * 1024 + 1)},
        {"at most 64 MiB: the oldest go", 10 * kMiB, 9, 6, 6 * (10 * kMiB + 1)},
        {"one larger than all that may be kept is freed", kKeptBytes, 1, 6, 6 * (10 * kMiB + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < c.released; ++i) {
            FreeHostBuffer(HandedOver(c.size));
        }
        EXPECT_EQ(KeptBuffersNow().count, c.count);
        EXPECT_EQ(KeptBuffersNow().bytes, c.bytes);
        EXPECT_LE(KeptBuffersNow().bytes, kKeptBytes);
    }
    ReleaseKeptBuffers();
    EXPECT_EQ(KeptBuffersNow().count, 0u);
    FreeHostBuffer(HandedOver(kMiB));
    EXPECT_EQ(KeptBuffersNow().count, 0u) << "none kept once the library is being unloaded";
}

} // namespace
