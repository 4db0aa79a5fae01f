// The keys of 1.4 as a host uses them: "headerlines", "pinnedpubkey", "compressed", the upload's
// own "uploadhttpproxy" and "uploaddomainip", and "httpproxy" "system" (on Linux the
// environment's proxy, as with no value), against real servers on loopback.
#include "HostCalls.h"
#include "TraceCollector.h"

#include "testsupport/DnsResponder.h"
#include "testsupport/Encodings.h"
#include "testsupport/PublicKeys.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using hosttest::LastCall;
using hosttest::Outcome;
using hosttest::Params;
using hosttest::Request;
using hosttest::Tracing;
using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::ServerOptions;
using testsupport::TestServer;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Port(const TestServer& server) {
    return std::to_string(server.Port());
}

// ---------------------------------------------------------------------------------------------
// "headerlines"

class HeaderLinesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<TestServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { server_->Clear(); }
    static inline std::unique_ptr<TestServer> server_;
};

TEST_F(HeaderLinesTest, LinesHoldingAmpersandsArriveAsWrittenAfterTheHeaderLines) {
    const Outcome out =
        Request(SP7_V3_DEVICES_INFO,
                Params({{"header", "X-First: 1&X-Second: 2"},
                        {"headerlines", "X-Signature: t=1&v1=ab\nCookie: a=1&b=2\r\nX-Empty:\n"}}),
                server_->BaseUrl());
    ASSERT_EQ(out.rc, RC_OK) << LastCall().errorText;
    const RecordedRequest request = server_->LastRequest();
    EXPECT_EQ(request.Header("X-Signature"), "t=1&v1=ab");
    EXPECT_EQ(request.Header("Cookie"), "a=1&b=2");
    EXPECT_EQ(request.Header("X-Empty"), ""); // sent, empty, as written
    std::vector<std::string> ours;
    for (const std::string& name : request.HeaderNames()) {
        if (name.rfind("X-", 0) == 0 || name == "Cookie") {
            ours.push_back(name);
        }
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"X-First", "X-Second", "X-Signature", "Cookie",
                                              "X-Empty"}));
}

TEST_F(HeaderLinesTest, EveryClassThatSendsHeaderLinesSendsThemFormPostsAndPlainGetsNone) {
    const std::string file = testsupport::WriteTempFile("lines-upload.bin", "bytes");
    struct Case {
        const char* name;
        int action;
        bool upload;
        bool sent;
    };
    for (const Case& c : {Case{"GET", SP7_V3_DEVICES_INFO, false, true},
                          Case{"POST", SP7_API_USER_LOGIN, false, true},
                          Case{"PUT", SP7_V3_DEVICES_51, false, true},
                          Case{"DELETE", SP7_V3_TERMINALS_NOLOGIN, false, true},
                          Case{"PUT body", SP7_V3_VARLOPRO_GROUP_INFO_113, false, true},
                          Case{"DELETE body", SP7_V3_USERS_LOGOUT_V2, false, true},
                          Case{"form post", SP7_API_DEVICE_PRESET_SET, false, false},
                          Case{"upload", SP7_V3_VARLOPRO_FILE_UPLOAD, true, true},
                          Case{"upload's plain GET", SP7_V3_DEVICES_INFO, true, false}}) {
        SCOPED_TRACE(c.name);
        server_->Clear();
        const CApiParam param = Params({{"url", "a=1"}, {"headerlines", "X-Line: p&q"}});
        const Outcome out =
            c.upload ? hosttest::Upload(c.action, param, server_->BaseUrl(), file.c_str())
                     : Request(c.action, param, server_->BaseUrl());
        ASSERT_EQ(out.rc, 0) << LastCall().errorText;
        const auto line = server_->LastRequest().Header("X-Line");
        if (c.sent) {
            EXPECT_EQ(line, "p&q");
        } else {
            EXPECT_FALSE(line.has_value());
        }
    }
}

TEST_F(HeaderLinesTest, PutAndDeleteSendTheirFixedLinesOnlyWithAHeaderText) {
    // The fixed lines follow the "header" text as before; "headerlines" alone adds none.
    Outcome out =
        Request(SP7_V3_DEVICES_51, Params({{"headerlines", "X-Line: 1"}}), server_->BaseUrl());
    ASSERT_EQ(out.rc, RC_OK);
    EXPECT_FALSE(server_->LastRequest().Header("Content-Type").has_value());
    out = Request(SP7_V3_DEVICES_51, Params({{"header", "X-A: 1"}, {"headerlines", "X-Line: 1"}}),
                  server_->BaseUrl());
    ASSERT_EQ(out.rc, RC_OK);
    EXPECT_EQ(server_->LastRequest().Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(server_->LastRequest().Header("X-Line"), "1");
}

TEST_F(HeaderLinesTest, MalformedLinesAreRefusedNamingTheLineBeforeAnythingIsSent) {
    struct Case {
        const char* text;
        const char* error;
    };
    for (const Case& c : {
             Case{"X-Ok: 1\nno colon here", "headerlines line 2 has no colon"},
             Case{"X-Spaced : 1", "headerlines line 1 has white space before its colon"},
             Case{"X-Tab\t: 1", "headerlines line 1 has white space before its colon"},
             Case{"X-Ok: 1\nBad(Name): 1",
                  "headerlines line 2 has a name that is not an HTTP token"},
             Case{"X-Ok: 1\n X-Folded: 1",
                  "headerlines line 2 has a name that is not an HTTP token"},
             Case{": value", "headerlines line 1 has no name before its colon"},
             Case{"X-Ok: 1\n\nX-After: 1", "headerlines line 2 has no colon"},
             Case{"X-Ok: 1\n\n", "headerlines line 2 has no colon"},
             Case{"X-Cr: a\rb", "headerlines line 1 holds a CR that ends no line"},
             Case{"X-A: 1\nX-B: 2\nX-\xC3\xA9: 3",
                  "headerlines line 3 has a name that is not an HTTP token"},
         }) {
        SCOPED_TRACE(c.text);
        const Outcome out =
            Request(SP7_V3_DEVICES_INFO, Params({{"headerlines", c.text}}), server_->BaseUrl());
        EXPECT_EQ(out.rc, RC_INVALID_ARG);
        EXPECT_FALSE(out.gotBuffer);
        EXPECT_STREQ(LastCall().errorText, c.error);
        const std::string file = testsupport::WriteTempFile("refused.bin", "x");
        EXPECT_EQ(hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD, Params({{"headerlines", c.text}}),
                                   server_->BaseUrl(), file.c_str())
                      .rc,
                  RC_INVALID_ARG);
    }
    EXPECT_EQ(server_->RequestCount(), 0u);
}

TEST_F(HeaderLinesTest, ATrailingLineBreakEndsTheLastLineAndAnEmptyTextSendsNothing) {
    for (const char* text : {"X-Last: 1\n", "X-Last: 1\r\n", "X-Last: 1"}) {
        const Outcome out =
            Request(SP7_V3_DEVICES_INFO, Params({{"headerlines", text}}), server_->BaseUrl());
        ASSERT_EQ(out.rc, RC_OK) << LastCall().errorText;
        EXPECT_EQ(server_->LastRequest().Header("X-Last"), "1");
    }
    const std::size_t before = server_->LastRequest().headers.size();
    ASSERT_EQ(Request(SP7_V3_DEVICES_INFO, Params({{"headerlines", ""}}), server_->BaseUrl()).rc,
              RC_OK);
    EXPECT_EQ(server_->LastRequest().headers.size(), before - 1);
}

TEST_F(HeaderLinesTest, CredentialLinesAreHeldBackOnARedirectToAnotherHostAndMasked) {
    TestServer other; // another port: another host as libcurl sends credentials
    ServerOptions redirecting;
    const std::string otherUrl = other.BaseUrl() + "landed";
    redirecting.handler = [&](const RecordedRequest& request) {
        Reply reply;
        if (request.target.rfind("/same", 0) == 0) {
            return testsupport::CannedReply(request);
        }
        reply.status = 302;
        reply.headers = {{"Location", request.target.rfind("/v3/devices/info?to=same", 0) == 0
                                          ? std::string("/same")
                                          : otherUrl}};
        return reply;
    };
    TestServer first(redirecting);
    const char* lines = "Authorization: Bearer lineS3cret\nCookie: sid=lineC00kie&b=2\n"
                        "Proxy-Authorization: Basic proxyS3cret\nX-Plain: kept&visible";
    std::string trace;
    {
        Tracing tracing;
        const Outcome out =
            Request(SP7_V3_DEVICES_INFO, Params({{"url", "to=other"}, {"headerlines", lines}}),
                    first.BaseUrl());
        ASSERT_EQ(out.rc, RC_OK) << LastCall().errorText;
        trace = tracing.All();
    }
    EXPECT_EQ(LastCall().redirects, 1);
    const RecordedRequest asked = first.LastRequest();
    EXPECT_EQ(asked.Header("Authorization"), "Bearer lineS3cret");
    EXPECT_EQ(asked.Header("Proxy-Authorization"), "Basic proxyS3cret");
    const RecordedRequest landed = other.LastRequest();
    EXPECT_EQ(landed.target, "/landed");
    EXPECT_FALSE(landed.Header("Authorization").has_value());
    EXPECT_FALSE(landed.Header("Cookie").has_value());
    EXPECT_FALSE(landed.Header("Proxy-Authorization").has_value());
    EXPECT_EQ(landed.Header("X-Plain"), "kept&visible");
    for (const char* secret : {"lineS3cret", "lineC00kie", "proxyS3cret"}) {
        EXPECT_FALSE(Contains(trace, secret)) << secret << " in\n" << trace;
    }
    EXPECT_TRUE(Contains(trace, "> Proxy-Authorization: ***\n")) << trace;

    // A redirect on the same host keeps every line.
    first.Clear();
    ASSERT_EQ(Request(SP7_V3_DEVICES_INFO, Params({{"url", "to=same"}, {"headerlines", lines}}),
                      first.BaseUrl())
                  .rc,
              RC_OK);
    const RecordedRequest same = first.LastRequest();
    EXPECT_EQ(same.target, "/same");
    EXPECT_EQ(same.Header("Authorization"), "Bearer lineS3cret");
    EXPECT_EQ(same.Header("Cookie"), "sid=lineC00kie&b=2");
    EXPECT_EQ(same.Header("Proxy-Authorization"), "Basic proxyS3cret");
}

// ---------------------------------------------------------------------------------------------
// "pinnedpubkey"

class PinnedKeyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ServerOptions tls;
        tls.tls = true;
        server_ = std::make_unique<TestServer>(tls);
        const testsupport::TestPki& pki = testsupport::GetTestPki();
        caFile_ = testsupport::WriteTempFile("pin-ca.pem", pki.caCertPem);
        pin_ = testsupport::PublicKeyPin(pki.server.certPem);
        otherPin_ = testsupport::PublicKeyPin(pki.otherName.certPem);
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { server_->Clear(); }

    static Outcome Pinned(const std::string& pins, int action = SP7_V3_DEVICES_INFO) {
        return Request(action,
                       Params({{"capath", caFile_.c_str()}, {"pinnedpubkey", pins.c_str()}}),
                       server_->BaseUrl());
    }

    static inline std::unique_ptr<TestServer> server_;
    static inline std::string caFile_;
    static inline std::string pin_;
    static inline std::string otherPin_;
};

TEST_F(PinnedKeyTest, MatchingPinsInEveryFormReachTheServer) {
    const testsupport::TestPki& pki = testsupport::GetTestPki();
    const std::string pem =
        testsupport::WriteTempFile("key.pem", testsupport::PublicKeyPem(pki.server.certPem));
    const std::string der =
        testsupport::WriteTempFile("key.der", testsupport::PublicKeyDer(pki.server.certPem));
    for (const std::string& pins : {pin_, otherPin_ + ";" + pin_, pem, der}) {
        SCOPED_TRACE(pins);
        const Outcome out = Pinned(pins);
        ASSERT_EQ(out.rc, RC_OK) << LastCall().errorText;
        EXPECT_EQ(out.body, "GET /v3/devices/info 0");
    }
}

TEST_F(PinnedKeyTest, AKeyThatMatchesNoPinEndsTheCallBeforeTheRequest) {
    const testsupport::TestPki& pki = testsupport::GetTestPki();
    const std::string otherPem =
        testsupport::WriteTempFile("other.pem", testsupport::PublicKeyPem(pki.otherName.certPem));
    for (const std::string& pins : {otherPin_, otherPin_ + ";" + otherPin_, otherPem}) {
        SCOPED_TRACE(pins);
        const Outcome out = Pinned(pins, SP7_API_USER_LOGIN);
        EXPECT_EQ(out.rc, RC_CERT_ERROR);
        EXPECT_EQ(LastCall().curlCode, CURLE_SSL_PINNEDPUBKEYNOTMATCH);
    }
    const std::string file = testsupport::WriteTempFile("pin-upload.bin", "bytes");
    const Outcome upload = hosttest::Upload(
        SP7_V3_VARLOPRO_FILE_UPLOAD,
        Params({{"uploadcapath", caFile_.c_str()}, {"pinnedpubkey", otherPin_.c_str()}}),
        server_->BaseUrl(), file.c_str());
    EXPECT_EQ(upload.rc, CURLE_SSL_PINNEDPUBKEYNOTMATCH);
    EXPECT_EQ(server_->RequestCount(), 0u); // no body, no request line reached the server
}

TEST_F(PinnedKeyTest, KeptConnectionsServeOnlyCallsWithTheSamePins) {
    ASSERT_EQ(Pinned(pin_).rc, RC_OK);
    ASSERT_EQ(Pinned(pin_).rc, RC_OK);
    EXPECT_EQ(LastCall().connectionReused, 1); // the same pins ride the kept connection
    // Pins that differ only in case would match the kept connection in libcurl's own comparison;
    // base64 is not case-blind, so the new connection's check refuses them.
    std::string cased = pin_;
    for (std::size_t i = 8; i < cased.size(); ++i) {
        const char c = cased[i];
        if (c >= 'a' && c <= 'z') {
            cased[i] = static_cast<char>(c - 'a' + 'A');
            break;
        }
    }
    ASSERT_NE(cased, pin_);
    EXPECT_EQ(Pinned(cased).rc, RC_CERT_ERROR);
    EXPECT_EQ(LastCall().connectionReused, 0);
    // Rotation: the new key pinned beside the old, a connection of its own, checked again.
    ASSERT_EQ(Pinned(pin_ + ";" + otherPin_).rc, RC_OK);
    EXPECT_EQ(LastCall().connectionReused, 0);
    // Without pins, and wrong pins after it: never on a connection of other pins.
    ASSERT_EQ(
        Request(SP7_V3_DEVICES_INFO, Params({{"capath", caFile_.c_str()}}), server_->BaseUrl()).rc,
        RC_OK);
    EXPECT_EQ(Pinned(otherPin_).rc, RC_CERT_ERROR);
}

TEST_F(PinnedKeyTest, MalformedPinsAreRefusedBeforeAnyTransfer) {
    const std::string digest = pin_.substr(8);
    const std::string empty = testsupport::WriteTempFile("empty.pem", "");
    const std::string notKey = testsupport::WriteTempFile("not-a-key.pem", "hello, world\n");
    const std::size_t connections = server_->ConnectionCount();
    struct Case {
        std::string pins;
        std::string error;
    };
    for (const Case& c : {
             Case{"", "pinnedpubkey must not be empty"},
             Case{"sha256//", "pinnedpubkey entry 1 is not sha256//"},
             Case{"sha256//" + digest.substr(1), "pinnedpubkey entry 1 is not sha256//"},
             Case{"sha256//" + digest + ";", "pinnedpubkey entry 2 is not sha256//"},
             Case{pin_ + ";" + "sha1//" + digest, "pinnedpubkey entry 2 is not sha256//"},
             Case{pin_ + "; " + pin_, "pinnedpubkey entry 2 is not sha256//"},
             Case{"sha256//" + digest.substr(0, 42) + "!=", "pinnedpubkey entry 1 is not sha256//"},
             Case{"/nonexistent/key.pem", "pinnedpubkey file /nonexistent/key.pem cannot be read"},
             Case{empty, "pinnedpubkey file " + empty + " cannot be read: it is empty"},
             Case{notKey, "pinnedpubkey file " + notKey + " holds no PEM or DER public key"},
         }) {
        SCOPED_TRACE(c.pins);
        const Outcome out = Pinned(c.pins);
        EXPECT_EQ(out.rc, RC_INVALID_ARG);
        EXPECT_FALSE(out.gotBuffer);
        const DataAccessCallInfo info = LastCall();
        EXPECT_EQ(info.curlCode, -1);
        EXPECT_TRUE(Contains(info.errorText, c.error)) << info.errorText;
    }
    EXPECT_EQ(server_->ConnectionCount(), connections);
}

// ---------------------------------------------------------------------------------------------
// "compressed"

const std::string kJson = [] {
    std::string text = "[";
    for (int i = 0; i < 400; ++i) {
        text += "{\"device\":\"cam-" + std::to_string(i) + "\",\"status\":\"online\"},";
    }
    text.back() = ']';
    return text;
}();

// Answers with the body in the coding the target's last segment names ("/plain" for none),
// whatever the request asked for.
Reply EncodedReply(const RecordedRequest& request) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    const std::string coding = path.substr(path.rfind('/') + 1);
    Reply reply;
    if (coding == "lying") {
        reply.headers = {{"Content-Encoding", "gzip"}};
        reply.body = kJson;
    } else if (coding == "plain") {
        reply.body = kJson;
    } else {
        reply.headers = {{"Content-Encoding", coding}};
        reply.body = testsupport::Encode(coding, kJson);
    }
    return reply;
}

class CompressedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ServerOptions options;
        options.handler = EncodedReply;
        server_ = std::make_unique<TestServer>(options);
    }
    static void TearDownTestSuite() { server_.reset(); }
    static inline std::unique_ptr<TestServer> server_;
};

TEST_F(CompressedTest, EveryEncodingThisLibcurlDecodesArrivesDecoded) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    ASSERT_NE(info->features & CURL_VERSION_LIBZ, 0) << "Debian's libcurl decodes gzip";
    struct Case {
        const char* coding;
        int feature;
    };
    for (const Case& c : {Case{"gzip", CURL_VERSION_LIBZ}, Case{"deflate", CURL_VERSION_LIBZ},
                          Case{"br", CURL_VERSION_BROTLI}, Case{"zstd", CURL_VERSION_ZSTD}}) {
        SCOPED_TRACE(c.coding);
        ASSERT_NE(info->features & c.feature, 0) << "this libcurl does not decode " << c.coding;
        for (int action : {SP7_V3_DEVICES_INFO, SP7_API_USER_LOGIN}) {
            const Outcome out = Request(
                action,
                Params({{"compressed", "1"}, {"pathparam", ("/" + std::string(c.coding)).c_str()}}),
                server_->BaseUrl());
            ASSERT_EQ(out.rc, RC_OK) << LastCall().errorText;
            EXPECT_TRUE(out.body == kJson) << out.body.size() << " bytes";
            const std::string asked = server_->LastRequest().Header("Accept-Encoding").value_or("");
            EXPECT_TRUE(Contains(asked, c.coding)) << asked;
            EXPECT_LT(LastCall().bytesReceived, static_cast<long long>(kJson.size()));
        }
    }
    const std::string file = testsupport::WriteTempFile("compressed-upload.bin", "bytes");
    const Outcome upload = hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD,
                                            Params({{"compressed", "1"}, {"pathparam", "/gzip"}}),
                                            server_->BaseUrl(), file.c_str());
    ASSERT_EQ(upload.rc, 0) << LastCall().errorText;
    EXPECT_TRUE(upload.body == kJson) << upload.body.size() << " bytes";
}

TEST_F(CompressedTest, WithoutTheKeyNothingChangesOnTheWire) {
    const Outcome out =
        Request(SP7_V3_DEVICES_INFO, Params({{"pathparam", "/gzip"}}), server_->BaseUrl());
    ASSERT_EQ(out.rc, RC_OK);
    EXPECT_FALSE(server_->LastRequest().Header("Accept-Encoding").has_value());
    EXPECT_TRUE(out.body == testsupport::Encode("gzip", kJson)); // handed over as it came
    // A kept handle of a compressed call does not ask for compression for the next call.
    ASSERT_EQ(Request(SP7_V3_DEVICES_INFO, Params({{"compressed", "1"}, {"pathparam", "/plain"}}),
                      server_->BaseUrl())
                  .rc,
              RC_OK);
    ASSERT_EQ(
        Request(SP7_V3_DEVICES_INFO, Params({{"pathparam", "/plain"}}), server_->BaseUrl()).rc,
        RC_OK);
    EXPECT_FALSE(server_->LastRequest().Header("Accept-Encoding").has_value());
}

TEST_F(CompressedTest, ALyingEncodingFailsAndOtherValuesAreRefused) {
    const Outcome lying =
        Request(SP7_V3_DEVICES_INFO, Params({{"compressed", "1"}, {"pathparam", "/lying"}}),
                server_->BaseUrl());
    EXPECT_EQ(lying.rc, RC_REQUEST_FAILED);
    EXPECT_EQ(LastCall().curlCode, CURLE_BAD_CONTENT_ENCODING);
    server_->Clear();
    for (const char* value : {"", "0", "true", "yes", " 1", "1 ", "gzip"}) {
        SCOPED_TRACE(value);
        const Outcome out =
            Request(SP7_V3_DEVICES_INFO, Params({{"compressed", value}}), server_->BaseUrl());
        EXPECT_EQ(out.rc, RC_INVALID_ARG);
        EXPECT_STREQ(LastCall().errorText, "compressed must be 1");
    }
    EXPECT_EQ(server_->RequestCount(), 0u);
}

// ---------------------------------------------------------------------------------------------
// "uploadhttpproxy", "uploaddomainip", "system"

class UploadRouteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<TestServer>();
        file_ = testsupport::WriteTempFile("route-upload.bin", "route bytes");
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { server_->Clear(); }
    static inline std::unique_ptr<TestServer> server_;
    static inline std::string file_;
};

TEST_F(UploadRouteTest, UploadsAndTheirPlainGetGoThroughTheUploadProxy) {
    const std::string proxy = "http://127.0.0.1:" + Port(*server_);
    // The test server, taken for a proxy, answers for a host nobody can resolve.
    const Outcome upload =
        hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD, Params({{"uploadhttpproxy", proxy.c_str()}}),
                         "http://target.invalid/", file_.c_str());
    ASSERT_EQ(upload.rc, 0) << LastCall().errorText;
    EXPECT_EQ(server_->LastRequest().target, "http://target.invalid/v3/varloPro/file/upload");
    EXPECT_TRUE(Contains(server_->LastRequest().body, "route bytes"));
    const Outcome get = hosttest::Upload(
        SP7_V3_DEVICES_INFO, Params({{"uploadhttpproxy", proxy.c_str()}, {"url", "?a=1"}}),
        "http://target.invalid/", file_.c_str());
    ASSERT_EQ(get.rc, 0) << LastCall().errorText;
    EXPECT_EQ(server_->LastRequest().target, "http://target.invalid/v3/devices/info?a=1");

    // "httpproxy" still takes no part in uploads, nor "uploadhttpproxy" in requests.
    EXPECT_EQ(hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD, Params({{"httpproxy", proxy.c_str()}}),
                               "http://target.invalid/", file_.c_str())
                  .rc,
              CURLE_COULDNT_RESOLVE_HOST);
    EXPECT_EQ(Request(SP7_V3_DEVICES_INFO, Params({{"uploadhttpproxy", proxy.c_str()}}),
                      "http://target.invalid/")
                  .rc,
              RC_REQUEST_FAILED);
    EXPECT_EQ(LastCall().curlCode, CURLE_COULDNT_RESOLVE_HOST);
}

TEST_F(UploadRouteTest, UploadsResolveThroughTheUploadDnsServers) {
    testsupport::DnsOptions options;
    options.names = {{"upload.service.example", {"127.0.0.1"}},
                     {"proxy.service.example", {"127.0.0.1"}},
                     {"xn--bcher-kva.test", {"127.0.0.1"}}};
    testsupport::DnsResponder dns(options);
    const std::string servers = dns.ServerList();
    const std::string base = "http://upload.service.example:" + Port(*server_) + "/";
    for (int action : {SP7_V3_VARLOPRO_FILE_UPLOAD, SP7_V3_DEVICES_INFO}) {
        SCOPED_TRACE(action);
        const Outcome out = hosttest::Upload(action, Params({{"uploaddomainip", servers.c_str()}}),
                                             base, file_.c_str());
        ASSERT_EQ(out.rc, 0) << LastCall().errorText;
        EXPECT_EQ(server_->LastRequest().Header("Host"),
                  "upload.service.example:" + Port(*server_));
    }
    EXPECT_GE(dns.QueryCount("upload.service.example"), 2u);
    // An internationalised name, asked for and pinned in its punycode form.
    const Outcome idn =
        hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD, Params({{"uploaddomainip", servers.c_str()}}),
                         "http://b\xC3\xBC"
                         "cher.test:" +
                             Port(*server_) + "/",
                         file_.c_str());
    ASSERT_EQ(idn.rc, 0) << LastCall().errorText;
    EXPECT_EQ(server_->LastRequest().Header("Host"), "xn--bcher-kva.test:" + Port(*server_));
    EXPECT_GE(dns.QueryCount("xn--bcher-kva.test"), 1u);
    // A proxy named by a made-up name, resolved through the upload's servers.
    const std::string proxy = "http://proxy.service.example:" + Port(*server_);
    const Outcome proxied = hosttest::Upload(
        SP7_V3_VARLOPRO_FILE_UPLOAD,
        Params({{"uploaddomainip", servers.c_str()}, {"uploadhttpproxy", proxy.c_str()}}),
        "http://target.invalid/", file_.c_str());
    ASSERT_EQ(proxied.rc, 0) << LastCall().errorText;
    EXPECT_EQ(server_->LastRequest().target, "http://target.invalid/v3/varloPro/file/upload");
    // A name the servers do not know ends the upload with the resolve failure.
    EXPECT_EQ(
        hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD, Params({{"uploaddomainip", servers.c_str()}}),
                         "http://unknown.service.example:" + Port(*server_) + "/", file_.c_str())
            .rc,
        CURLE_COULDNT_RESOLVE_HOST);
}

TEST_F(UploadRouteTest, TheUploadProxyPasswordIsMaskedInTheTrace) {
    const std::string proxy = "http://u:uploadS3cret@127.0.0.1:" + Port(*server_);
    std::string trace;
    {
        Tracing tracing;
        ASSERT_EQ(hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD,
                                   Params({{"uploadhttpproxy", proxy.c_str()}}),
                                   "http://target.invalid/", file_.c_str())
                      .rc,
                  0);
        trace = tracing.All();
    }
    EXPECT_FALSE(Contains(trace, "uploadS3cret")) << trace;
    EXPECT_FALSE(Contains(LastCall().errorText, "uploadS3cret"));
}

TEST_F(UploadRouteTest, AProxyPasswordShowsInNoErrorText) {
    // libcurl quotes a proxy URL it refuses in its error text, user information and all.
    for (const char* proxy : {"http://u:errS3cret@[bad", "ftp://u:errS3cret@127.0.0.1:1",
                              "http://u:errS3cret@no.such.invalid:1"}) {
        SCOPED_TRACE(proxy);
        EXPECT_EQ(
            Request(SP7_V3_DEVICES_INFO, Params({{"httpproxy", proxy}}), server_->BaseUrl()).rc,
            RC_REQUEST_FAILED);
        const std::string request = LastCall().errorText;
        EXPECT_NE(hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD,
                                   Params({{"uploadhttpproxy", proxy}}), server_->BaseUrl(),
                                   file_.c_str())
                      .rc,
                  0);
        const std::string upload = LastCall().errorText;
        for (const std::string& text : {request, upload}) {
            EXPECT_FALSE(text.empty());
            EXPECT_FALSE(Contains(text, "errS3cret")) << text;
        }
    }
    EXPECT_EQ(server_->RequestCount(), 0u);
}

TEST_F(UploadRouteTest, SystemOnLinuxIsTheEnvironmentsProxyAsWithNoValue) {
    // libcurl reads the proxy variables of the process; this test sets them for its calls.
    const std::string proxy = "http://127.0.0.1:" + Port(*server_);
    ASSERT_EQ(setenv("http_proxy", proxy.c_str(), 1), 0);
    const Outcome request =
        Request(SP7_V3_DEVICES_INFO, Params({{"httpproxy", "system"}}), "http://target.invalid/");
    const Outcome upload =
        hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD, Params({{"uploadhttpproxy", "system"}}),
                         "http://target.invalid/", file_.c_str());
    ASSERT_EQ(setenv("no_proxy", "target.invalid", 1), 0);
    const Outcome bypassed =
        Request(SP7_V3_DEVICES_INFO, Params({{"httpproxy", "system"}}), "http://target.invalid/");
    unsetenv("http_proxy");
    unsetenv("no_proxy");
    ASSERT_EQ(request.rc, RC_OK) << LastCall().errorText;
    ASSERT_EQ(upload.rc, 0);
    EXPECT_EQ(bypassed.rc, RC_REQUEST_FAILED); // direct: nobody resolves the name
    const std::vector<RecordedRequest> requests = server_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "http://target.invalid/v3/devices/info");
    EXPECT_EQ(requests[1].target, "http://target.invalid/v3/varloPro/file/upload");
}

} // namespace
