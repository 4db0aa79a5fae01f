// Buffers the host released are reused for later large bodies: a later reply's buffer holds
// exactly its own bytes and a zero byte within its length, whatever an earlier, longer reply
// left in the same memory.
#include "host/HostCalls.h"
#include "testsupport/TestServer.h"

#include <DataAccess/dataaccess.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::ServerOptions;
using testsupport::TestServer;

// 16 bytes that read, at the start of a kept buffer's head, as a capacity of 1 MiB.
std::string LooksLikeAHead() {
    const std::uint64_t capacity = 1024 * 1024;
    std::string head(16, '\0');
    std::memcpy(&head[0], &capacity, sizeof capacity);
    std::memcpy(&head[8], &capacity, sizeof capacity);
    return head;
}

// /fill/<byte>/<n>/<announced>: n copies of the byte; when announced is larger, that length is
// announced and the reply is cut short after the n bytes. /heads/<n>: n bytes of LooksLikeAHead
// over and over, a body made to look like buffers of the library's everywhere.
ServerOptions Filling() {
    ServerOptions options;
    options.handler = [](const RecordedRequest& request) {
        Reply reply;
        const std::string& target = request.target;
        if (target.find("/heads/") != std::string::npos) {
            const std::size_t n =
                std::strtoul(target.c_str() + target.find("/heads/") + 7, nullptr, 10);
            while (reply.body.size() < n) {
                reply.body += LooksLikeAHead();
            }
            reply.body.resize(n);
            return reply;
        }
        const std::size_t byteAt = target.find("/fill/") + 6;
        char* end = nullptr;
        const std::size_t n = std::strtoul(target.c_str() + byteAt + 2, &end, 10);
        reply.body.assign(n, target[byteAt]);
        reply.announcedLength = std::strtoul(end + 1, nullptr, 10);
        return reply;
    };
    return options;
}

struct Call {
    int rc = -1;
    char* buffer = nullptr;
    int length = -1;
};

Call Fill(const TestServer& server, char byte, std::size_t n, std::size_t announced = 0) {
    Call call;
    const std::string base = server.BaseUrl() + "fill/" + byte + "/" + std::to_string(n) + "/" +
                             std::to_string(announced) + "/";
    call.rc =
        SyncRequest(SP7_V3_DEVICES_INFO, CApiParam(), &call.buffer, base.c_str(), &call.length);
    return call;
}

TEST(ReusedBuffers, ALaterShorterReplyShowsOnlyItsOwnBytes) {
    TestServer server(Filling());
    constexpr std::size_t kLong = 1024 * 1024;
    struct Case {
        const char* what;
        std::size_t length;
        std::size_t announced; // 0: the length
        int rc;
    };
    const Case cases[] = {
        {"same length", kLong, 0, RC_OK},
        {"shorter", 600 * 1024, 0, RC_OK},
        {"cut short of its announced length", 520 * 1024, 1000 * 1024, RC_REQUEST_FAILED},
    };
    char byte = 'a';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Call earlier = Fill(server, 'Z', kLong);
        ASSERT_EQ(earlier.rc, RC_OK);
        ASSERT_EQ(earlier.length, static_cast<int>(kLong));
        char* const released = earlier.buffer;
        ReleaseData(earlier.buffer);

        const Call later = Fill(server, byte, c.length, c.announced);
        EXPECT_EQ(later.rc, c.rc);
        ASSERT_NE(later.buffer, nullptr);
        ASSERT_EQ(later.length, static_cast<int>(c.length));
        if (c.announced == 0) {
            EXPECT_EQ(later.buffer, released) << "the released buffer was taken again";
        }
        const std::size_t own =
            static_cast<std::size_t>(std::count(later.buffer, later.buffer + later.length, byte));
        EXPECT_EQ(own, c.length) << "every byte within the length is this reply's";
        EXPECT_EQ(later.buffer[later.length], '\0');
        ReleaseData(later.buffer);
        ++byte;
    }
}

bool Overlaps(const Call& a, const Call& b) {
    return a.buffer < b.buffer + b.length + 1 && b.buffer < a.buffer + a.length + 1;
}

bool HoldsOnly(const Call& call, char byte) {
    return std::count(call.buffer, call.buffer + call.length, byte) == call.length;
}

// A buffer released twice (through either interface) is taken back once: two later bodies
// held at once never share memory, whatever the size (large ones are kept for reuse).
TEST(ReleaseMisuse, ABufferReleasedTwiceHasOneOwnerAfterwards) {
    TestServer server(Filling());
    for (const std::size_t size : {std::size_t{100}, std::size_t{1024 * 1024}}) {
        SCOPED_TRACE(size);
        const Call released = Fill(server, 'A', size);
        ASSERT_EQ(released.rc, RC_OK);
        EXPECT_EQ(ReleaseData(released.buffer), RC_OK);
        EXPECT_EQ(ReleaseData(released.buffer), RC_OK);
        dataaccess_free(released.buffer);

        const Call first = Fill(server, 'X', size);
        const Call second = Fill(server, 'Y', size);
        ASSERT_EQ(first.rc, RC_OK);
        ASSERT_EQ(second.rc, RC_OK);
        ASSERT_EQ(first.length, static_cast<int>(size));
        ASSERT_EQ(second.length, static_cast<int>(size));
        EXPECT_FALSE(Overlaps(first, second)) << "two live bodies in one block";
        EXPECT_TRUE(HoldsOnly(first, 'X')) << "the first body is still its own";
        EXPECT_TRUE(HoldsOnly(second, 'Y'));
        ReleaseData(first.buffer);
        ReleaseData(second.buffer);
    }
}

// Pointers into the middle of a body the host holds, whose bytes a server made look like the
// heads of kept buffers of 1 MiB: none is taken back, and later bodies never land inside it.
TEST(ReleaseMisuse, APointerIntoABodyIsNeverTakenBack) {
    TestServer server(Filling());
    constexpr std::size_t kSize = 2 * 1024 * 1024;
    Call held;
    held.rc = SyncRequest(SP7_V3_DEVICES_INFO, CApiParam(), &held.buffer,
                          (server.BaseUrl() + "heads/" + std::to_string(kSize) + "/").c_str(),
                          &held.length);
    ASSERT_EQ(held.rc, RC_OK);
    ASSERT_EQ(held.length, static_cast<int>(kSize));
    const std::string bytes(held.buffer, kSize);
    for (const std::size_t offset : {std::size_t{16}, std::size_t{17}, std::size_t{4096},
                                     std::size_t{512 * 1024}, kSize - 16}) {
        EXPECT_EQ(ReleaseData(held.buffer + offset), RC_OK);
        dataaccess_free(held.buffer + offset);
    }
    for (int i = 0; i < 4; ++i) {
        const Call later = Fill(server, static_cast<char>('a' + i), 1000 * 1024);
        ASSERT_EQ(later.rc, RC_OK);
        EXPECT_FALSE(Overlaps(held, later)) << "a later body inside the held one";
        EXPECT_TRUE(HoldsOnly(later, static_cast<char>('a' + i)));
        ReleaseData(later.buffer);
    }
    EXPECT_EQ(std::string(held.buffer, kSize), bytes) << "the held body is untouched";
    ReleaseData(held.buffer);
}

// Memory the library never handed out, even with a head in front that reads like one of its
// buffers, is neither freed nor kept: the host frees its own block afterwards.
TEST(ReleaseMisuse, PointersTheLibraryNeverHandedOutAreLeftAlone) {
    const std::string head = LooksLikeAHead();
    auto* own = static_cast<char*>(std::malloc(2 * 1024 * 1024));
    ASSERT_NE(own, nullptr);
    std::memcpy(own, head.data(), head.size());
    std::memset(own + head.size(), 'h', 1024);
    char local[64] = {};
    EXPECT_EQ(ReleaseData(own + head.size()), RC_OK);
    dataaccess_free(own + head.size());
    EXPECT_EQ(ReleaseData(own), RC_OK);
    EXPECT_EQ(ReleaseData(local + 16), RC_OK);
    dataaccess_free(local);
    EXPECT_EQ(own[head.size()], 'h');
    TestServer server(Filling());
    const Call later = Fill(server, 'L', 1000 * 1024);
    ASSERT_EQ(later.rc, RC_OK);
    EXPECT_TRUE(later.buffer < own || later.buffer >= own + 2 * 1024 * 1024)
        << "the host's own block was taken for a body";
    ReleaseData(later.buffer);
    std::free(own);
}

} // namespace
