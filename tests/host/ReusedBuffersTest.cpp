// Buffers the host released are reused for later large bodies: a later reply's buffer holds
// exactly its own bytes and a zero byte within its length, whatever an earlier, longer reply
// left in the same memory.
#include "host/HostCalls.h"
#include "testsupport/TestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::ServerOptions;
using testsupport::TestServer;

// /fill/<byte>/<n>/<announced>: n copies of the byte; when announced is larger, that length is
// announced and the reply is cut short after the n bytes.
ServerOptions Filling() {
    ServerOptions options;
    options.handler = [](const RecordedRequest& request) {
        Reply reply;
        const std::string& target = request.target;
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
    call.rc = SyncRequest(SP7_V3_DEVICES_INFO, CApiParam(), &call.buffer, base.c_str(),
                          &call.length);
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
        const std::size_t own = static_cast<std::size_t>(
            std::count(later.buffer, later.buffer + later.length, byte));
        EXPECT_EQ(own, c.length) << "every byte within the length is this reply's";
        EXPECT_EQ(later.buffer[later.length], '\0');
        ReleaseData(later.buffer);
        ++byte;
    }
}

} // namespace
