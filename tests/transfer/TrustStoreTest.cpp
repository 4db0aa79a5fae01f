// The parsed trust-store cache: same verdicts as libcurl's own loading, re-read on change.
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"
#include "transport/HttpTransport.h"
#include "transport/TrustStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>
#include <string>

namespace {

using dataaccess::HttpTransport;
using testsupport::TestServer;

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The same GET through plain libcurl, which parses the bundle itself.
int PlainLibcurl(const std::string& url, const std::string& caPath) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
    if (!caPath.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, caPath.c_str());
    }
    const CURLcode rc = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    return rc;
}

int ThroughLibrary(HttpTransport& transport, const std::string& url, const std::string& caPath) {
    dataaccess::ResponseBody response(1 << 20);
    return transport.HttpGet(url, "", "", "", response, caPath.c_str());
}

TEST(TrustStore, SameVerdictsAsLibcurlsOwnLoading) {
    ASSERT_TRUE(HttpTransport().trustCache.Usable()) << "this libcurl is expected to use OpenSSL 3";
    const auto& pki = testsupport::GetTestPki();
    TestServer good({true, pki.server, {}, 0});
    TestServer wrongHost({true, pki.otherName, {}, 0});
    TestServer untrusted({true, pki.untrusted, {}, 0});
    const std::string ca = testsupport::WriteTempFile("trust-ca.pem", pki.caCertPem);
    const std::string garbage =
        testsupport::WriteTempFile("trust-garbage.pem", "not a certificate\n");
    const std::string empty = testsupport::WriteTempFile("trust-empty.pem", "");
    HttpTransport transport;
    struct Case {
        const TestServer* server;
        std::string caPath;
        int expected;
    };
    const Case cases[] = {
        {&good, ca, CURLE_OK},
        {&good, "", CURLE_PEER_FAILED_VERIFICATION},
        {&wrongHost, ca, CURLE_PEER_FAILED_VERIFICATION},
        {&untrusted, ca, CURLE_PEER_FAILED_VERIFICATION},
        {&good, "/nonexistent/bundle.pem", CURLE_SSL_CACERT_BADFILE},
        {&good, garbage, CURLE_SSL_CACERT_BADFILE},
        {&good, empty, CURLE_SSL_CACERT_BADFILE},
        {&good, "/tmp", CURLE_SSL_CACERT_BADFILE},
    };
    for (const Case& c : cases) {
        const std::string url = c.server->BaseUrl() + "x";
        SCOPED_TRACE(url + " with '" + c.caPath + "'");
        EXPECT_EQ(PlainLibcurl(url, c.caPath), c.expected);
        EXPECT_EQ(ThroughLibrary(transport, url, c.caPath), c.expected);
        EXPECT_EQ(ThroughLibrary(transport, url, c.caPath), c.expected) << "from the cache";
    }
}

TEST(TrustStore, BundleReplacedOnDiskIsReadAgain) {
    const auto& pki = testsupport::GetTestPki();
    TestServer good({true, pki.server, {}, 0});
    const std::string url = good.BaseUrl() + "x";
    const std::string path = testsupport::WriteTempFile("trust-replaced.pem", pki.caCertPem);
    HttpTransport transport;

    const auto cached = [&transport](const std::string& bundle) {
        return transport.trustCache.Get(bundle).store;
    };
    const dataaccess::TrustRef first = cached(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(cached(path), first) << "unchanged file, cached store";
    EXPECT_EQ(ThroughLibrary(transport, url, path), CURLE_OK);

    // Another certificate under the same name: the good server is no longer trusted.
    WriteFile(path, pki.untrusted.certPem);
    EXPECT_NE(cached(path), first);
    EXPECT_EQ(ThroughLibrary(transport, url, path), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(PlainLibcurl(url, path), CURLE_PEER_FAILED_VERIFICATION);

    // Same size and contents as before, only a new modification time: read again.
    WriteFile(path, pki.caCertPem);
    const dataaccess::TrustRef back = cached(path);
    struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
    EXPECT_NE(cached(path), back);
    EXPECT_EQ(ThroughLibrary(transport, url, path), CURLE_OK);

    std::remove(path.c_str());
    EXPECT_FALSE(cached(path));
    EXPECT_EQ(ThroughLibrary(transport, url, path), CURLE_SSL_CACERT_BADFILE);
}

} // namespace
