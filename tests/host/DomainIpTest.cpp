// "domainip": names resolved through the host's DNS servers only, against a DNS responder on
// loopback that knows names the system resolver does not.
#include "host/HostCalls.h"
#include "testsupport/DnsResponder.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using hosttest::LastCall;
using hosttest::Outcome;
using hosttest::Params;
using hosttest::Request;
using testsupport::DnsMode;
using testsupport::DnsResponder;
using testsupport::RecordedRequest;
using testsupport::ServerOptions;
using testsupport::TestServer;

// Names the test server's certificate carries besides 127.0.0.1 and localhost.
constexpr const char* kName = "api.service.example";
constexpr const char* kOtherName = "redirect.service.example";

std::string NamedBase(const TestServer& server, const char* name, const char* scheme = "http") {
    return std::string(scheme) + "://" + name + ':' + std::to_string(server.Port()) + '/';
}

class DomainIpTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        http_ = std::make_unique<TestServer>();
        ServerOptions tls;
        tls.tls = true;
        https_ = std::make_unique<TestServer>(tls);
        caFile_ = testsupport::WriteTempFile("dns-ca.pem", testsupport::GetTestPki().caCertPem);
    }
    static void TearDownTestSuite() {
        http_.reset();
        https_.reset();
    }
    void SetUp() override {
        http_->Clear();
        https_->Clear();
    }
    static DnsResponder Knowing(std::vector<std::string> names) {
        testsupport::DnsOptions options;
        for (std::string& name : names) {
            options.names.push_back({std::move(name), {"127.0.0.1"}});
        }
        return DnsResponder(options);
    }

    // A server that answers every request with a 302 to target.
    static ServerOptions RedirectingTo(std::string target) {
        ServerOptions options;
        options.handler = [target = std::move(target)](const RecordedRequest&) {
            testsupport::Reply reply;
            reply.status = 302;
            reply.headers = {{"Location", target}};
            return reply;
        };
        return options;
    }

    static inline std::unique_ptr<TestServer> http_;
    static inline std::unique_ptr<TestServer> https_;
    static inline std::string caFile_;
};

TEST_F(DomainIpTest, MadeUpNameReachesTheServerOverHttpAndHttps) {
    DnsResponder dns = Knowing({kName});
    const std::string servers = dns.ServerList();
    struct Case {
        TestServer* server;
        const char* scheme;
        std::string capath;
    };
    for (const Case& c : {Case{http_.get(), "http", ""}, Case{https_.get(), "https", caFile_}}) {
        SCOPED_TRACE(c.scheme);
        dns.ClearCounts();
        c.server->Clear();
        // Twice: the second call may ride the first one's connection, pinned the same way.
        for (int round = 0; round < 2; ++round) {
            const Outcome out = Request(
                SP7_V3_DEVICES_INFO,
                Params(
                    {{"url", "id=1"}, {"domainip", servers.c_str()}, {"capath", c.capath.c_str()}}),
                NamedBase(*c.server, kName, c.scheme));
            ASSERT_EQ(out.rc, RC_OK) << LastCall().errorText;
            EXPECT_EQ(out.body, "GET /v3/devices/info?id=1 0");
            // The name travels in the Host header (and SNI and the certificate check).
            EXPECT_EQ(c.server->LastRequest().Header("Host"),
                      std::string(kName) + ':' + std::to_string(c.server->Port()));
        }
        EXPECT_GE(dns.QueryCount(kName), 2u); // asked every call: A and AAAA at least once
    }
}

TEST_F(DomainIpTest, FormPostsAreResolvedTooAndUploadsIgnoreTheServers) {
    DnsResponder dns = Knowing({kName});
    const std::string servers = dns.ServerList();
    const Outcome form =
        Request(SP7_API_DEVICE_PRESET_SET, Params({{"url", "a=1"}, {"domainip", servers.c_str()}}),
                NamedBase(*http_, kName));
    EXPECT_EQ(form.rc, RC_OK) << LastCall().errorText;
    EXPECT_EQ(http_->LastRequest().method, "POST");

    dns.ClearCounts();
    const std::string file = testsupport::WriteTempFile("dns-upload.bin", "bytes");
    const Outcome upload =
        hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD, Params({{"domainip", servers.c_str()}}),
                         NamedBase(*http_, kName), file.c_str());
    // The system resolver does not know the name, and the responder is never asked.
    EXPECT_EQ(upload.rc, CURLE_COULDNT_RESOLVE_HOST);
    EXPECT_EQ(dns.QueryCount(kName), 0u);
}

TEST_F(DomainIpTest, UnknownNamesAndFailingServersEndWithTheResolveFailure) {
    DnsResponder nxdomain = Knowing({kName});
    nxdomain.SetMode(DnsMode::NxDomainAll);
    struct Case {
        const char* what;
        std::string servers;
        const char* name;
    };
    const Case cases[] = {
        {"NXDOMAIN", nxdomain.ServerList(), kName},
        {"a name the server does not know", Knowing({kName}).ServerList(),
         "nobody.service.example"},
        {"nobody listening", "127.0.0.1:" + std::to_string(testsupport::UnusedUdpPort()), kName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = Request(SP7_V3_DEVICES_INFO, Params({{"domainip", c.servers.c_str()}}),
                                    NamedBase(*http_, c.name));
        EXPECT_EQ(out.rc, RC_REQUEST_FAILED);
        EXPECT_TRUE(out.gotBuffer);
        const DataAccessCallInfo info = LastCall();
        EXPECT_EQ(info.curlCode, CURLE_COULDNT_RESOLVE_HOST);
        EXPECT_NE(std::string(info.errorText).find(c.name), std::string::npos) << info.errorText;
        EXPECT_EQ(http_->RequestCount(), 0u);
    }
}

TEST_F(DomainIpTest, LiteralsEmptyAndMalformedListsBehaveAsWithout) {
    DnsResponder dns = Knowing({kName});
    const std::string servers = dns.ServerList();
    struct Case {
        const char* what;
        const char* domainip;
        std::string base;
    };
    const Case cases[] = {
        {"IP literal host", servers.c_str(), http_->BaseUrl()},
        {"empty domainip", "", http_->BaseUrl()},
        {"not a server list", "dns.example", http_->BaseUrl()},
        {"localhost, not a list",
         "127.0.0.1:", "http://localhost:" + std::to_string(http_->Port()) + "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dns.ClearCounts();
        const Outcome out =
            Request(SP7_V3_DEVICES_INFO, Params({{"domainip", c.domainip}}), c.base);
        EXPECT_EQ(out.rc, RC_OK) << LastCall().errorText;
        EXPECT_EQ(dns.QueryCount(), 0u);
    }
}

TEST_F(DomainIpTest, RedirectToAnotherNameIsResolvedThroughTheServersToo) {
    DnsResponder dns = Knowing({kName, kOtherName});
    const std::string servers = dns.ServerList();
    const std::string target = NamedBase(*http_, kOtherName) + "landed";
    TestServer redirecting(RedirectingTo(target));
    // SP7_BASE follows redirects; the second host is known only to the responder.
    const Outcome out =
        Request(SP7_BASE, Params({{"domainip", servers.c_str()}}), NamedBase(redirecting, kName));
    ASSERT_EQ(out.rc, RC_OK) << LastCall().errorText;
    EXPECT_EQ(out.body, "GET /landed 0");
    EXPECT_EQ(LastCall().redirects, 1);
    EXPECT_GE(dns.QueryCount(kOtherName), 1u);

    // A redirect to a name the servers do not know ends the call instead of asking elsewhere.
    DnsResponder partial = Knowing({kName});
    const std::string partialServers = partial.ServerList();
    const Outcome lost = Request(SP7_BASE, Params({{"domainip", partialServers.c_str()}}),
                                 NamedBase(redirecting, kName));
    EXPECT_EQ(lost.rc, RC_REQUEST_FAILED);
    EXPECT_EQ(LastCall().curlCode, CURLE_COULDNT_RESOLVE_HOST);
}

// An internationalised name is asked of the servers, and pinned, in the form libcurl connects
// to (punycode), for the URL's host and for a redirect's. libcurl converts names through the
// locale's character set, so the host runs in a UTF-8 locale, as desktop programs do.
// Sets the process's locale for one test and puts the previous one back.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* name)
        : previous_(std::setlocale(LC_ALL, nullptr)),
          set_(std::setlocale(LC_ALL, name) != nullptr) {}
    ~ScopedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    bool Set() const noexcept { return set_; }

private:
    std::string previous_;
    bool set_;
};

TEST_F(DomainIpTest, InternationalisedNamesAreResolvedAndPinnedInPunycode) {
    const ScopedLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.Set());
    const char* kIdnName = "b\u00fccher.test";
    const char* kIdn = "xn--bcher-kva.test";
    const char* kOtherIdn = "xn--caf-dma.test"; // "caf\u00e9.test"
    DnsResponder dns = Knowing({kIdn, kOtherIdn});
    const std::string servers = dns.ServerList();
    const std::string target = NamedBase(*http_, "caf\u00e9.test") + "landed";
    TestServer redirecting(RedirectingTo(target));
    const Outcome direct = Request(SP7_V3_DEVICES_INFO, Params({{"domainip", servers.c_str()}}),
                                   NamedBase(*http_, kIdnName));
    ASSERT_EQ(direct.rc, RC_OK) << LastCall().errorText;
    EXPECT_EQ(http_->LastRequest().Header("Host"),
              std::string(kIdn) + ':' + std::to_string(http_->Port()));
    EXPECT_GE(dns.QueryCount(kIdn), 1u);

    const Outcome redirected = Request(SP7_BASE, Params({{"domainip", servers.c_str()}}),
                                       NamedBase(redirecting, kIdnName));
    ASSERT_EQ(redirected.rc, RC_OK) << LastCall().errorText;
    EXPECT_EQ(redirected.body, "GET /landed 0");
    EXPECT_GE(dns.QueryCount(kOtherIdn), 1u);
}

// In the C locale too, where libcurl cannot convert a name itself: the library converts it
// from UTF-8 and hands libcurl the name as pinned.
TEST_F(DomainIpTest, InternationalisedNamesNeedNoUtf8Locale) {
    const ScopedLocale locale("C");
    ASSERT_TRUE(locale.Set());
    const char* kIdn = "xn--bcher-kva.test";
    DnsResponder dns = Knowing({kIdn});
    const Outcome out =
        Request(SP7_V3_DEVICES_INFO, Params({{"domainip", dns.ServerList().c_str()}}),
                NamedBase(*http_, "b\u00fccher.test"));
    ASSERT_EQ(out.rc, RC_OK) << LastCall().errorText;
    EXPECT_EQ(http_->LastRequest().Header("Host"),
              std::string(kIdn) + ':' + std::to_string(http_->Port()));
    EXPECT_GE(dns.QueryCount(kIdn), 1u);
    EXPECT_EQ(http_->LastRequest().target, "/v3/devices/info");
}

TEST_F(DomainIpTest, ProxyNamedByAMadeUpNameIsReached) {
    DnsResponder dns = Knowing({"proxy.service.example"});
    const std::string servers = dns.ServerList();
    const std::string proxy = "http://proxy.service.example:" + std::to_string(http_->Port());
    // The target's name is the proxy's to resolve: the test server, taken for a proxy, answers.
    const Outcome out = Request(
        SP7_V3_DEVICES_INFO,
        Params({{"domainip", servers.c_str()}, {"httpproxy", proxy.c_str()}, {"url", "id=2"}}),
        "http://target.invalid/");
    ASSERT_EQ(out.rc, RC_OK) << LastCall().errorText;
    EXPECT_EQ(http_->LastRequest().target, "http://target.invalid/v3/devices/info?id=2");
    EXPECT_GE(dns.QueryCount("proxy.service.example"), 1u);
    EXPECT_EQ(dns.QueryCount("target.invalid"), 0u);
}

TEST_F(DomainIpTest, ConcurrentCallsEachGetTheirOwnServersAnswers) {
    // Two responders give the same name different addresses; only one of them reaches a server.
    testsupport::DnsOptions good;
    good.names = {{kName, {"127.0.0.1"}}};
    testsupport::DnsOptions elsewhere;
    elsewhere.names = {{kName, {"127.0.0.2"}}};
    DnsResponder right(good);
    DnsResponder wrong(elsewhere);
    const std::string rightServers = right.ServerList();
    const std::string wrongServers = wrong.ServerList();
    constexpr int kThreads = 8;
    constexpr int kRounds = 3;
    // Per thread, the calls that ended as their servers' answer says they must.
    std::vector<int> expected(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            const bool good = i % 2 == 0;
            const std::string& servers = good ? rightServers : wrongServers;
            for (int round = 0; round < kRounds; ++round) {
                const Outcome out =
                    Request(SP7_V3_DEVICES_INFO, Params({{"domainip", servers.c_str()}}),
                            NamedBase(*http_, kName));
                // 127.0.0.2 has nothing listening on the server's port: refused there.
                const bool asPinned = good ? out.rc == RC_OK && out.body.rfind("GET ", 0) == 0
                                           : out.rc == RC_REQUEST_FAILED &&
                                                 LastCall().curlCode == CURLE_COULDNT_CONNECT;
                expected[i] += asPinned ? 1 : 0;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(expected[i], kRounds) << "thread " << i;
    }
}

} // namespace
