// A kept connection reset after the server read the request and before any reply: libcurl's
// resend on a fresh connection goes ahead only for idempotent requests. A POST, a form post or
// an upload is not delivered twice; the call fails and says why.
#include "host/HostCalls.h"
#include "testsupport/FaultServer.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using hosttest::Outcome;
using hosttest::Params;
using testsupport::ConnectionRecord;
using testsupport::FaultServer;
using testsupport::Script;
using testsupport::Step;

const std::string kFirstReply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst";
const std::string kFreshReply =
    "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nfresh";

// The first connection answers one request, reads the next one whole and resets; every later
// connection answers once and closes.
std::vector<Script> ResetAfterTheSecondRequest(bool tls) {
    return {
        {{Step::ReadBody(), Step::Send(kFirstReply), Step::ReadNext(), Step::Reset()}, true, tls},
        {{Step::ReadBody(), Step::Send(kFreshReply)}, true, tls}};
}

const std::string& CaFile() {
    static const std::string path =
        testsupport::WriteTempFile("resend-ca.pem", testsupport::GetTestPki().caCertPem);
    return path;
}

std::string UploadPath() {
    static const std::string path =
        testsupport::WriteTempFile("resend-upload.bin", testsupport::PatternBytes(200 * 1024));
    return path;
}

// Over HTTPS when tls: the test CA is trusted.
using Call = std::function<Outcome(const std::string& baseUrl, bool tls)>;

struct Kind {
    const char* name;
    Call call;
    bool idempotent;
    int refusedRc; // the call's result when the resend is refused
};

std::vector<Kind> Kinds() {
    const auto request = [](int action) {
        return [action](const std::string& baseUrl, bool tls) {
            return hosttest::Request(
                action, Params({{"url", "a=1&b=2"}, {"capath", tls ? CaFile().c_str() : ""}}),
                baseUrl);
        };
    };
    return {
        {"GET (class 0)", request(SP7_V3_DEVICES_INFO), true, 0},
        {"POST (class 1)", request(SP7_API_USER_LOGIN), false, RC_REQUEST_FAILED},
        {"form post (class 2)", request(SP7_API_DEVICE_PRESET_SET), false, RC_REQUEST_FAILED},
        {"PUT (class 3)", request(SP7_V3_DEVICES_51), true, 0},
        {"DELETE (class 4)", request(SP7_V3_TERMINALS_NOLOGIN), true, 0},
        {"PUT with body (class 5)", request(SP7_V3_VARLOPRO_GROUP_INFO_113), true, 0},
        {"DELETE with body (class 6)", request(SP7_V3_USERS_LOGOUT_V2), true, 0},
        {"upload",
         [](const std::string& baseUrl, bool tls) {
             return hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD,
                                     Params({{"uploadcapath", tls ? CaFile().c_str() : ""}}),
                                     baseUrl, UploadPath().c_str());
         },
         false, CURLE_RECV_ERROR},
    };
}

// Requests on every connection, in order; a request is counted once its head arrived.
std::size_t RequestsIn(const ConnectionRecord& record) {
    std::size_t count = 0;
    for (std::size_t at = record.received.find(" HTTP/1.1\r\n"); at != std::string::npos;
         at = record.received.find(" HTTP/1.1\r\n", at + 1)) {
        ++count;
    }
    return count;
}

class Resend : public ::testing::TestWithParam<bool> {};

TEST_P(Resend, ResetAfterTheServerReadTheRequestResendsOnlyIdempotentRequests) {
    const bool tls = GetParam();
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        FaultServer server(ResetAfterTheSecondRequest(tls));
        const std::string base = tls ? server.TlsUrl() : server.BaseUrl();
        const Outcome first = kind.call(base, tls);
        ASSERT_EQ(first.rc, 0);
        EXPECT_EQ(first.body, "first");

        const Outcome second = kind.call(base, tls);
        const DataAccessCallInfo info = hosttest::LastCall();
        if (kind.idempotent) {
            EXPECT_EQ(second.rc, RC_OK);
            EXPECT_EQ(second.body, "fresh");
            const auto records = server.Finished(2);
            ASSERT_EQ(records.size(), 2u);
            EXPECT_EQ(RequestsIn(records[0]), 2u);
            EXPECT_EQ(RequestsIn(records[1]), 1u) << "the fresh connection carries the resend";
            continue;
        }
        EXPECT_EQ(second.rc, kind.refusedRc);
        EXPECT_EQ(second.body, "");
        EXPECT_EQ(info.curlCode, CURLE_RECV_ERROR);
        EXPECT_NE(std::strstr(info.errorText, "connection was lost after the request was sent"),
                  nullptr)
            << info.errorText;
        EXPECT_NE(std::strstr(info.errorText, "not sent again"), nullptr) << info.errorText;
        const auto records = server.Finished(1);
        ASSERT_GE(records.size(), 1u);
        EXPECT_EQ(RequestsIn(records[0]), 2u);
        // No fresh connection was even opened for the refused resend.
        EXPECT_EQ(server.ConnectionCount(), 1u);

        // The handle and its pool go on: the next call gets a fresh connection and its answer.
        const Outcome third = kind.call(base, tls);
        EXPECT_EQ(third.rc, 0);
        EXPECT_EQ(third.body, "fresh");
    }
}

// The same with the kept connection closed (FIN) instead of reset: nothing came back, so the
// refused resend is libcurl's "nothing returned" (52), and the text tells of the loss, not of a
// connection that was never tried.
TEST_P(Resend, CloseAfterTheServerReadTheRequestIsNothingReturned) {
    const bool tls = GetParam();
    for (const Kind& kind : Kinds()) {
        if (kind.idempotent) {
            continue;
        }
        SCOPED_TRACE(kind.name);
        FaultServer server(std::vector<Script>{
            {{Step::ReadBody(), Step::Send(kFirstReply), Step::ReadNext(), Step::Close()},
             true,
             tls},
            {{Step::ReadBody(), Step::Send(kFreshReply)}, true, tls}});
        const std::string base = tls ? server.TlsUrl() : server.BaseUrl();
        ASSERT_EQ(kind.call(base, tls).rc, 0);
        const Outcome second = kind.call(base, tls);
        const DataAccessCallInfo info = hosttest::LastCall();
        const int refused = kind.refusedRc == RC_REQUEST_FAILED
                                ? RC_REQUEST_FAILED
                                : static_cast<int>(CURLE_GOT_NOTHING);
        EXPECT_EQ(second.rc, refused);
        EXPECT_EQ(info.curlCode, CURLE_GOT_NOTHING);
        EXPECT_STREQ(info.errorText, "the connection was lost after the request was sent, and "
                                     "the request was not sent again since the server may have "
                                     "received it");
        EXPECT_EQ(server.ConnectionCount(), 1u);
    }
}

// Calls on warm connections that end well are left alone: one request each, on one connection.
TEST(ResendWarm, WarmCallsThatEndWellAreSentOnce) {
    testsupport::TestServer server;
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        server.Clear();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(kind.call(server.BaseUrl(), false).rc, 0);
        }
        EXPECT_EQ(server.RequestCount(), 3u);
    }
    EXPECT_LE(server.ConnectionCount(), 2u);
}

// A server that takes seconds to answer on a kept connection has acknowledged the request at
// once: the limit on unacknowledged data leaves it alone, whatever the kind of call.
TEST(ResendWarm, SlowReplyOnAKeptConnectionIsWaitedFor) {
    std::atomic<int> seen{0};
    testsupport::ServerOptions options;
    options.handler = [&seen](const testsupport::RecordedRequest& request) {
        testsupport::Reply reply = testsupport::CannedReply(request);
        reply.delayMs = seen.fetch_add(1) % 2 == 1 ? 2500 : 0;
        return reply;
    };
    testsupport::TestServer server(options);
    for (const Kind& kind : {Kinds()[0], Kinds()[1], Kinds()[7]}) {
        SCOPED_TRACE(kind.name);
        EXPECT_EQ(kind.call(server.BaseUrl(), false).rc, 0);
        const auto start = std::chrono::steady_clock::now();
        const Outcome slow = kind.call(server.BaseUrl(), false);
        EXPECT_EQ(slow.rc, 0) << hosttest::LastCall().errorText;
        EXPECT_GE(hosttest::MsSince(start), 2400);
    }
    EXPECT_EQ(server.RequestCount(), 6u);
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Schemes, Resend, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Https" : "Http");
                         });

} // namespace
