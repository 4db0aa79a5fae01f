// SyncRequest end to end against the real test server, through the shared library.
#include "host/HostCalls.h"
#include "testsupport/TestPki.h"
#include "ServerSuite.h"
#include "testsupport/TestServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hosttest::Outcome;
using hosttest::Params;
using hosttest::Request;
using testsupport::RecordedRequest;
using testsupport::TestServer;
using Headers = std::vector<std::pair<std::string, std::string>>;

class RequestTest : public ServerSuite {
protected:
    static std::string Base(const std::string& prefix = "") { return server_->BaseUrl() + prefix; }
    static std::string Host() { return "127.0.0.1:" + std::to_string(server_->Port()); }
    static RecordedRequest Last() { return server_->LastRequest(); }
};

TEST_F(RequestTest, MethodTargetAndBodyPerClass) {
    struct Case {
        int action;
        const char* url;
        const char* pathparam;
        const char* method;
        const char* target;
        const char* body;
    };
    const Case cases[] = {
        {SP7_V3_DEVICES_INFO, "a=1&b=2", "", "GET", "/v3/devices/info?a=1&b=2", ""},
        {SP7_V3_DEVICES_INFO, "", "", "GET", "/v3/devices/info", ""},
        {SP7_API_USER_LOGIN, "user=u&pw=p%20q", "", "POST", "/api/user/login", "user=u&pw=p%20q"},
        {SP7_API_USER_LOGIN, "", "", "POST", "/api/user/login", ""},
        {SP7_V3_DEVICES_51, "a=1", "dev-9", "PUT", "/v3/devices/dev-9?a=1", ""},
        {SP7_V3_TERMINALS_NOLOGIN, "id=7", "", "DELETE", "/v3/terminals/nologin?id=7", ""},
        {SP7_V3_VARLOPRO_GROUP_INFO_113, "{\"n\":1}", "", "PUT", "/v3/varloPro/group/info",
         "{\"n\":1}"},
        {SP7_V3_USERS_LOGOUT_V2, "tok=1", "", "DELETE", "/v3/users/logout/v2", "tok=1"},
        {200, "q=1", "extra", "GET", "/extra?q=1", ""},
        {-1, "", "x", "GET", "/x", ""},
        // A full URL that already holds "?" gets a second one.
        {SP7_V3_DEVICES_INFO, "a=1", "?z=9", "GET", "/v3/devices/info?z=9?a=1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.action) + " " + c.url);
        server_->Clear();
        const Outcome out =
            Request(c.action, Params({{"url", c.url}, {"pathparam", c.pathparam}}), Base());
        EXPECT_EQ(out.rc, RC_OK);
        const RecordedRequest r = Last();
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.target, c.target);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(out.body, r.method + " " + r.target + " " + std::to_string(r.body.size()));
        EXPECT_TRUE(out.zeroTerminated);
    }
}

TEST_F(RequestTest, HeaderListsInOrder) {
    const std::string form = "application/x-www-form-urlencoded";
    struct Case {
        int action;
        const char* header;
        const char* contentType;
        const char* url;
        Headers headers; // after Host and Accept
    };
    const Case cases[] = {
        {SP7_V3_DEVICES_INFO,
         "X-A: 1&X-B: 2",
         "Content-Type: text/x",
         "",
         {{"X-A", "1"}, {"X-B", "2"}}},
        {SP7_V3_DEVICES_INFO, "X-A: 1&&X-B: 2", "", "", {{"X-A", "1"}}},
        {SP7_V3_DEVICES_INFO, "&X-A: 1", "", "", {}},
        {1,
         "",
         "Content-Type: application/json",
         "{}",
         {{"Content-Type", "application/json"}, {"Content-Length", "2"}}},
        {SP7_API_USER_LOGIN,
         "X-A: 1",
         "",
         "a=1",
         {{"X-A", "1"}, {"Content-Length", "3"}, {"Content-Type", form}}},
        {SP7_V3_DEVICES_51, "", "", "", {}},
        {SP7_V3_DEVICES_51, "&", "", "", {{"Content-Length", "0"}, {"Content-Type", form}}},
        {93,
         "X-A: 1",
         "Content-Type: ignored",
         "",
         {{"X-A", "1"}, {"Content-Length", "0"}, {"Content-Type", form}}},
        {113,
         "X-A: 1",
         "Content-Type: application/json",
         "abc",
         {{"X-A", "1"}, {"Content-Type", "application/json"}, {"Content-Length", "3"}}},
        {90,
         "X-A: 1",
         "Content-Type: ignored",
         "abc",
         {{"X-A", "1"}, {"Content-Type", form}, {"Content-Length", "3"}}},
        {SP7_V3_USERS_LOGOUT_V2, "", "", "abc", {{"Content-Length", "3"}, {"Content-Type", form}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.action) + " '" + c.header + "'");
        server_->Clear();
        const Outcome out = Request(
            c.action,
            Params({{"header", c.header}, {"contentType", c.contentType}, {"url", c.url}}), Base());
        EXPECT_EQ(out.rc, RC_OK);
        Headers expected{{"Host", Host()}, {"Accept", "*/*"}};
        expected.insert(expected.end(), c.headers.begin(), c.headers.end());
        EXPECT_EQ(Last().headers, expected);
    }
}

TEST_F(RequestTest, StatusCodesAndOddBodies) {
    Outcome out = Request(SP7_V3_DEVICES_INFO, CApiParam(), Base("status/404/"));
    EXPECT_EQ(out.rc, RC_OK);
    EXPECT_EQ(out.body, "status 404");

    out = Request(SP7_V3_DEVICES_INFO, CApiParam(), Base("status/500/"));
    EXPECT_EQ(out.rc, RC_OK);
    EXPECT_EQ(out.body, "status 500");

    out = Request(SP7_V3_DEVICES_INFO, CApiParam(), Base("zero/"));
    EXPECT_EQ(out.rc, RC_OK);
    EXPECT_EQ(out.body, std::string("ab\0cd", 5));
    EXPECT_TRUE(out.zeroTerminated);

    out = Request(SP7_API_USER_LOGIN, CApiParam(), Base("empty/"));
    EXPECT_EQ(out.rc, RC_OK);
    EXPECT_TRUE(out.gotBuffer);
    EXPECT_EQ(out.body, "");
    EXPECT_TRUE(out.zeroTerminated);
}

TEST_F(RequestTest, FailuresStillHandOverWhatArrived) {
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(testsupport::UnusedPort()) + "/";
    Outcome out = Request(SP7_V3_DEVICES_INFO, CApiParam(), refused);
    EXPECT_EQ(out.rc, RC_REQUEST_FAILED);
    EXPECT_TRUE(out.gotBuffer);
    EXPECT_EQ(out.body, "");

    out = Request(SP7_V3_DEVICES_INFO, CApiParam(), Base("cut/10/"));
    EXPECT_EQ(out.rc, RC_REQUEST_FAILED);
    ASSERT_EQ(out.body.size(), 10u);
    for (std::size_t i = 0; i < out.body.size(); ++i) {
        EXPECT_EQ(static_cast<unsigned char>(out.body[i]), testsupport::PatternByte(i));
    }
    EXPECT_TRUE(out.zeroTerminated);

    out = Request(SP7_V3_DEVICES_INFO, CApiParam(), "http://name.invalid/");
    EXPECT_EQ(out.rc, RC_REQUEST_FAILED);
    EXPECT_TRUE(out.gotBuffer);
}

TEST_F(RequestTest, RedirectsKeepMethodAndBody) {
    const Outcome post =
        Request(SP7_API_USER_LOGIN, Params({{"url", "k=v"}}), Base("redirect/302/moved/"));
    EXPECT_EQ(post.rc, RC_OK);
    std::vector<RecordedRequest> seen = server_->Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].target, "/moved/api/user/login");
    EXPECT_EQ(seen[1].body, "k=v");

    for (const char* code : {"301", "303"}) {
        server_->Clear();
        EXPECT_EQ(
            Request(113, Params({{"url", "b"}}), Base("redirect/" + std::string(code) + "/m/")).rc,
            RC_OK);
        seen = server_->Requests();
        ASSERT_EQ(seen.size(), 2u) << code;
        EXPECT_EQ(seen[1].method, "PUT") << code;
        EXPECT_EQ(seen[1].body, "b") << code;
    }

    server_->Clear();
    EXPECT_EQ(
        Request(SP7_V3_DEVICES_INFO, Params({{"url", "a=1"}}), Base("redirect/302/moved/")).rc,
        RC_OK);
    seen = server_->Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].target, "/moved/v3/devices/info?a=1");
}

TEST_F(RequestTest, ProxyReceivesTheAbsoluteTarget) {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(server_->Port());
    const Outcome out =
        Request(SP7_V3_DEVICES_INFO, Params({{"url", "a=1"}, {"httpproxy", proxy.c_str()}}),
                "http://service.invalid/api-prefix/");
    EXPECT_EQ(out.rc, RC_OK);
    const RecordedRequest r = Last();
    EXPECT_EQ(r.target, "http://service.invalid/api-prefix/v3/devices/info?a=1");
    EXPECT_EQ(r.Header("Host").value_or(""), "service.invalid");
}

TEST_F(RequestTest, DnsServersRefusedByThisLibcurlStillTransfer) {
    const Outcome out = Request(SP7_V3_DEVICES_INFO, Params({{"domainip", "127.0.0.1"}}), Base());
    EXPECT_EQ(out.rc, RC_OK);
    EXPECT_EQ(Last().target, "/v3/devices/info");
}

TEST_F(RequestTest, MissingArgumentsWriteNothing) {
    char sentinel = 0;
    char* buffer = &sentinel;
    int length = -7;
    const std::string base = Base();
    EXPECT_EQ(SyncRequest(SP7_BASE, CApiParam(), &buffer, base.c_str(), nullptr), RC_INVALID_ARG);
    EXPECT_EQ(SyncRequest(SP7_BASE, CApiParam(), &buffer, nullptr, &length), RC_INVALID_ARG);
    EXPECT_EQ(SyncRequest(SP7_BASE, CApiParam(), nullptr, base.c_str(), &length), RC_INVALID_ARG);
    EXPECT_EQ(buffer, &sentinel);
    EXPECT_EQ(length, -7);
    EXPECT_EQ(server_->RequestCount(), 0u);
}

class HttpsRequestTest : public testing::Test {
protected:
    static std::string CaFile() {
        static const std::string path =
            testsupport::WriteTempFile("ca.pem", testsupport::GetTestPki().caCertPem);
        return path;
    }
};

TEST_F(HttpsRequestTest, VerifiesPeerAndHost) {
    const auto& pki = testsupport::GetTestPki();
    TestServer good({true, pki.server, {}, 0});
    TestServer wrongHost({true, pki.otherName, {}, 0});
    TestServer untrusted({true, pki.untrusted, {}, 0});
    const std::string ca = CaFile();
    const std::string notACert = testsupport::WriteTempFile("not-a-cert.pem", "hello\n");

    struct Case {
        const char* what;
        const TestServer* server;
        std::string capath;
        int rc;
    };
    const Case cases[] = {
        {"trusted CA", &good, ca, RC_OK},
        {"default trust store", &good, "", RC_CERT_ERROR},
        {"missing CA file", &good, "/nonexistent/ca.pem", RC_CERT_ERROR},
        {"CA file that is no certificate", &good, notACert, RC_CERT_ERROR},
        {"wrong host", &wrongHost, ca, RC_CERT_ERROR},
        {"untrusted issuer", &untrusted, ca, RC_CERT_ERROR},
    };
    for (const Case& c : cases) {
        for (int action : {33, 1, 12}) {
            const Outcome out =
                Request(action, Params({{"capath", c.capath.c_str()}, {"url", "a=1"}}),
                        c.server->BaseUrl());
            EXPECT_EQ(out.rc, c.rc) << c.what << ", action " << action;
            EXPECT_TRUE(out.gotBuffer);
        }
    }
    const RecordedRequest r = good.LastRequest();
    EXPECT_TRUE(r.tls);
}

} // namespace
