// The keys of 1.4 through the C interface alone: header lines holding "&", their refusal named
// in the call details, a compressed reply decoded, and an upload through its own proxy.
#include <DataAccess/dataaccess.h>

#include "testsupport/Encodings.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testsupport::TestServer;

struct CCall {
    int rc = -1;
    std::string body;
    DataAccessCallInfo info{};
};

CCall Finish(int rc, char* body, int length) {
    CCall call;
    call.rc = rc;
    if (body != nullptr) {
        call.body.assign(body, static_cast<std::size_t>(length));
        dataaccess_free(body);
    }
    call.info.size = sizeof call.info;
    EXPECT_EQ(dataaccess_last_call_info(&call.info), 0);
    return call;
}

// A parameter set freed with the scope.
struct CParams {
    dataaccess_params* params = dataaccess_params_new();
    ~CParams() { dataaccess_params_free(params); }
    CParams& Add(const char* key, const char* value) {
        EXPECT_EQ(dataaccess_params_add(params, key, value), 0);
        return *this;
    }
};

CCall Request(int action, const CParams& params, const std::string& base) {
    char* body = nullptr;
    int length = 0;
    const int rc = dataaccess_request(action, params.params, base.c_str(), &body, &length);
    return Finish(rc, body, length);
}

TEST(NetworkKeysC, HeaderLinesAreSentAsWrittenAndMalformedOnesRefused) {
    TestServer server;
    CParams params;
    params.Add("headerlines", "X-Signature: t=1&v1=ab\r\nCookie: a=1&b=2\n");
    const CCall sent = Request(33, params, server.BaseUrl());
    ASSERT_EQ(sent.rc, 0) << sent.info.errorText;
    EXPECT_EQ(server.LastRequest().Header("X-Signature"), "t=1&v1=ab");
    EXPECT_EQ(server.LastRequest().Header("Cookie"), "a=1&b=2");

    CParams bad;
    bad.Add("headerlines", "X-Ok: 1\nX-Bad : 2");
    const CCall refused = Request(33, bad, server.BaseUrl());
    EXPECT_EQ(refused.rc, 3);
    EXPECT_STREQ(refused.info.errorText, "headerlines line 2 has white space before its colon");
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(NetworkKeysC, CompressedRepliesArriveDecoded) {
    const std::string text(4000, 'j');
    testsupport::ServerOptions options;
    options.handler = [&](const testsupport::RecordedRequest&) {
        testsupport::Reply reply;
        reply.headers = {{"Content-Encoding", "gzip"}};
        reply.body = testsupport::Encode("gzip", text);
        return reply;
    };
    TestServer server(options);
    CParams params;
    params.Add("compressed", "1");
    const CCall call = Request(1, params, server.BaseUrl());
    ASSERT_EQ(call.rc, 0) << call.info.errorText;
    EXPECT_TRUE(call.body == text);
    CParams wrong;
    wrong.Add("compressed", "on");
    EXPECT_EQ(Request(1, wrong, server.BaseUrl()).rc, 3);
}

TEST(NetworkKeysC, AnUploadGoesThroughItsOwnProxyWithItsHeaderLines) {
    TestServer proxy;
    const std::string file = testsupport::WriteTempFile("c-upload.bin", "c bytes");
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port());
    CParams params;
    params.Add("uploadhttpproxy", proxyUrl.c_str()).Add("headerlines", "X-Via: c&upload");
    char* body = nullptr;
    int length = 0;
    const int rc = dataaccess_upload(135, params.params, "http://target.invalid/", file.c_str(), 0,
                                     nullptr, nullptr, &body, &length);
    const CCall call = Finish(rc, body, length);
    ASSERT_EQ(call.rc, 0) << call.info.errorText;
    EXPECT_EQ(proxy.LastRequest().target, "http://target.invalid/v3/varloPro/file/upload");
    EXPECT_EQ(proxy.LastRequest().Header("X-Via"), "c&upload");
}

} // namespace
