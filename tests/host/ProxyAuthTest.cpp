// Proxies that ask for credentials: Debian's squid on loopback, offering Basic alone or Digest
// and Basic, for requests (plain and through CONNECT) and uploads. A proxy URL with a user and
// password authenticates with the strongest scheme offered; its password shows nowhere.
// Skipped when squid is not installed (scripts/deps installs it).
#include "HostCalls.h"
#include "TraceCollector.h"

#include "testsupport/SquidProxy.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using hosttest::LastCall;
using hosttest::Outcome;
using hosttest::Params;
using hosttest::Tracing;
using testsupport::ProxyAuth;
using testsupport::SquidProxy;
using testsupport::TestServer;

constexpr const char* kUser = "camera-host";
constexpr const char* kPassword = "pr0xyS3cret";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ProxyAuthTest : public ::testing::TestWithParam<ProxyAuth> {
protected:
    static void SetUpTestSuite() {
        if (SquidProxy::Program().empty()) {
            return;
        }
        http_ = std::make_unique<TestServer>();
        testsupport::ServerOptions tls;
        tls.tls = true;
        https_ = std::make_unique<TestServer>(tls);
        caFile_ = testsupport::WriteTempFile("proxy-ca.pem", testsupport::GetTestPki().caCertPem);
        file_ = testsupport::WriteTempFile("proxy-upload.bin", "through squid");
    }
    static void TearDownTestSuite() {
        http_.reset();
        https_.reset();
    }
    void SetUp() override {
        if (SquidProxy::Program().empty()) {
            GTEST_SKIP() << "squid is not installed (scripts/deps installs it)";
        }
        squid_ = std::make_unique<SquidProxy>(GetParam(), kUser, kPassword);
        http_->Clear();
        https_->Clear();
    }
    void TearDown() override { squid_.reset(); }

    // The scheme libcurl must have chosen: the strongest squid offers.
    static const char* Scheme() { return GetParam() == ProxyAuth::Basic ? "Basic" : "Digest"; }

    static inline std::unique_ptr<TestServer> http_;
    static inline std::unique_ptr<TestServer> https_;
    static inline std::string caFile_;
    static inline std::string file_;
    std::unique_ptr<SquidProxy> squid_;
};

TEST_P(ProxyAuthTest, RequestsAndUploadsAuthenticateWithTheStrongestSchemeOffered) {
    const std::string proxy = squid_->Url(kUser, kPassword);
    std::string trace;
    {
        Tracing tracing;
        // Plain HTTP through the proxy, and HTTPS through its CONNECT tunnel.
        Outcome out = hosttest::Request(SP7_V3_DEVICES_INFO,
                                        Params({{"httpproxy", proxy.c_str()}, {"url", "a=1"}}),
                                        http_->BaseUrl());
        ASSERT_EQ(out.rc, RC_OK) << LastCall().errorText;
        EXPECT_EQ(LastCall().httpStatus, 200);
        EXPECT_EQ(out.body, "GET /v3/devices/info?a=1 0");
        out = hosttest::Request(
            SP7_API_USER_LOGIN,
            Params({{"httpproxy", proxy.c_str()}, {"capath", caFile_.c_str()}, {"url", "b=2"}}),
            https_->BaseUrl());
        ASSERT_EQ(out.rc, RC_OK) << LastCall().errorText;
        EXPECT_EQ(out.body, "POST /api/user/login 3");
        // Uploads through their own proxy key, over both.
        for (TestServer* server : {http_.get(), https_.get()}) {
            const Outcome upload = hosttest::Upload(
                SP7_V3_VARLOPRO_FILE_UPLOAD,
                Params({{"uploadhttpproxy", proxy.c_str()}, {"uploadcapath", caFile_.c_str()}}),
                server->BaseUrl(), file_.c_str());
            ASSERT_EQ(upload.rc, 0) << LastCall().errorText;
            EXPECT_TRUE(Contains(server->LastRequest().body, "through squid"));
        }
        trace = tracing.All();
    }
    EXPECT_TRUE(Contains(trace, std::string("* Proxy auth using ") + Scheme() + " with user '" +
                                    kUser + "'"))
        << trace;
    EXPECT_TRUE(Contains(trace, "> Proxy-Authorization: ***\n")) << trace;
    EXPECT_FALSE(Contains(trace, kPassword)) << trace;
    // squid took the credentials: the servers never saw them.
    EXPECT_FALSE(http_->LastRequest().Header("Proxy-Authorization").has_value());
    EXPECT_TRUE(Contains(squid_->AccessLog(), kUser));
}

TEST_P(ProxyAuthTest, AWrongPasswordIsRefusedByTheProxyAndShowsNowhere) {
    const std::string proxy = squid_->Url(kUser, "wr0ngS3cret");
    std::string trace;
    Outcome plain;
    Outcome tunnel;
    DataAccessCallInfo plainInfo{};
    DataAccessCallInfo tunnelInfo{};
    {
        Tracing tracing;
        plain = hosttest::Request(SP7_V3_DEVICES_INFO, Params({{"httpproxy", proxy.c_str()}}),
                                  http_->BaseUrl());
        plainInfo = LastCall();
        tunnel = hosttest::Request(
            SP7_V3_DEVICES_INFO,
            Params({{"httpproxy", proxy.c_str()}, {"capath", caFile_.c_str()}}), https_->BaseUrl());
        tunnelInfo = LastCall();
        trace = tracing.All();
    }
    EXPECT_EQ(plain.rc, RC_OK); // the proxy's 407 is the reply
    EXPECT_EQ(plainInfo.httpStatus, 407);
    EXPECT_EQ(tunnel.rc, RC_REQUEST_FAILED);
    EXPECT_NE(tunnelInfo.curlCode, CURLE_OK);
    EXPECT_EQ(http_->RequestCount() + https_->RequestCount(), 0u);
    for (const std::string& text :
         {trace, std::string(plainInfo.errorText), std::string(tunnelInfo.errorText)}) {
        EXPECT_FALSE(Contains(text, "wr0ngS3cret")) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Squid, ProxyAuthTest,
                         ::testing::Values(ProxyAuth::Basic, ProxyAuth::DigestAndBasic),
                         [](const ::testing::TestParamInfo<ProxyAuth>& info) {
                             return info.param == ProxyAuth::Basic ? "BasicOnly" : "DigestAndBasic";
                         });

} // namespace
