// The parsed trust-store cache: same verdicts as libcurl's own loading, re-read on change,
// bounded in bundles, in size and in what it opens.
#include "testsupport/HttpClient.h"
#include "testsupport/ResumingTlsServer.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"
#include "runtime/HttpTransport.h"
#include "runtime/Tunables.h"
#include "tls/TrustStoreCache.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using dataaccess::HttpTransport;
using testsupport::TestServer;

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The same GET through plain libcurl, which parses the bundle itself.
int PlainLibcurl(const std::string& url, const std::string& caPath) {
    return testsupport::HttpClient(caPath).Get(url).rc;
}

int ThroughLibrary(HttpTransport& transport, const std::string& url, const std::string& caPath) {
    dataaccess::ResponseBody response(1 << 20);
    dataaccess::Call call;
    call.url = url;
    call.caBundle = caPath.c_str();
    return transport.HttpGet(call, response);
}

// An HTTPS server with the trusted certificate that closes the connection after answering a
// path below /close/, so that the next call has to make a new one.
testsupport::ServerOptions ClosingOnRequest() {
    testsupport::ServerOptions options;
    options.tls = true;
    options.handler = [](const testsupport::RecordedRequest& request) {
        testsupport::Reply reply = testsupport::CannedReply(request);
        if (request.target.rfind("/close/", 0) == 0) {
            reply.headers.emplace_back("Connection", "close");
        }
        return reply;
    };
    return options;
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

// The bundle is looked at as a connection is made: a kept connection, verified before the file
// changed, keeps riding; the next new connection is verified against the file as it is then.
TEST(TrustStore, BundleReplacedOnDiskIsReadAgainForNewConnections) {
    const auto& pki = testsupport::GetTestPki();
    TestServer good(ClosingOnRequest());
    const std::string url = good.BaseUrl() + "x";
    const std::string closing = good.BaseUrl() + "close/x";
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
    EXPECT_EQ(ThroughLibrary(transport, url, path), CURLE_OK) << "the kept connection";
    EXPECT_EQ(ThroughLibrary(transport, closing, path), CURLE_OK) << "the kept connection, closed";
    EXPECT_EQ(good.ConnectionCount(), 1u);
    EXPECT_EQ(ThroughLibrary(transport, url, path), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(PlainLibcurl(url, path), CURLE_PEER_FAILED_VERIFICATION);

    // Same size and contents as before, only a new modification time: read again.
    WriteFile(path, pki.caCertPem);
    const dataaccess::TrustRef back = cached(path);
    struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
    EXPECT_NE(cached(path), back);
    EXPECT_EQ(ThroughLibrary(transport, closing, path), CURLE_OK);

    std::remove(path.c_str());
    EXPECT_FALSE(cached(path));
    EXPECT_EQ(ThroughLibrary(transport, url, path), CURLE_SSL_CACERT_BADFILE);
}

} // namespace

namespace {

using dataaccess::TrustStoreCache;

TEST(TrustStoreBounds, AFewBundlesAreKeptLeastRecentlyUsedDroppedFirst) {
    const std::string ca = testsupport::GetTestPki().caCertPem;
    TrustStoreCache cache;
    std::vector<std::string> paths;
    std::vector<dataaccess::TrustRef> first;
    for (int i = 0; i < 20; ++i) {
        paths.push_back(testsupport::WriteTempFile("bound-" + std::to_string(i) + ".pem", ca));
        first.push_back(cache.Get(paths.back()).store);
        ASSERT_TRUE(first.back());
        EXPECT_LE(cache.Size(), dataaccess::kMaxTrustBundles);
    }
    EXPECT_EQ(cache.Size(), dataaccess::kMaxTrustBundles);
    // The most recent stayed; the oldest was dropped and is parsed anew.
    EXPECT_EQ(cache.Get(paths.back()).store, first.back());
    EXPECT_NE(cache.Get(paths.front()).store, first.front());
    // A bundle whose file is gone leaves the cache at its next lookup.
    const std::size_t before = cache.Size();
    std::remove(paths.back().c_str());
    EXPECT_FALSE(cache.Get(paths.back()).store);
    EXPECT_EQ(cache.Size(), before - 1);
}

// A handle keeps its TLS sessions; a new connection made after the bundle changed must not
// resume one of them, which would skip verifying the server against the bundle as it is now.
TEST(TrustStore, ANewConnectionAfterTheBundleChangedResumesNoEarlierSession) {
    const auto& pki = testsupport::GetTestPki();
    testsupport::ResumingTlsServer server;
    const std::string url = server.BaseUrl() + "x";
    const std::string path = testsupport::WriteTempFile("trust-resumed.pem", pki.caCertPem);
    HttpTransport transport;
    EXPECT_EQ(ThroughLibrary(transport, url, path), CURLE_OK);
    EXPECT_EQ(ThroughLibrary(transport, url, path), CURLE_OK);
    ASSERT_EQ(server.Handshakes(), 2u) << "the server closes every connection";
    ASSERT_EQ(server.Resumed(), 1u) << "the second connection resumed the first one's session";

    WriteFile(path, pki.untrusted.certPem);
    EXPECT_EQ(ThroughLibrary(transport, url, path), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(server.Resumed(), 1u);
}

TEST(TrustStoreBounds, RewrittenInPlaceWithItsOldTimesRestoredIsReadAgain) {
    const auto& pki = testsupport::GetTestPki();
    TestServer good(ClosingOnRequest());
    // Two bundles of one size: the trusted CA, and the untrusting one padded with a comment line.
    std::string trusted = pki.caCertPem;
    std::string untrusting = pki.untrusted.certPem;
    std::string& shorter = trusted.size() < untrusting.size() ? trusted : untrusting;
    const std::size_t other = std::max(trusted.size(), untrusting.size());
    shorter += std::string(other - shorter.size() - 1, '#') + "\n";
    ASSERT_EQ(trusted.size(), untrusting.size());

    const std::string path = testsupport::WriteTempFile("trust-same-size.pem", trusted);
    HttpTransport transport;
    // Its connection closed afterwards: the next call makes a new one.
    EXPECT_EQ(ThroughLibrary(transport, good.BaseUrl() + "close/x", path), CURLE_OK);
    struct stat old {};
    ASSERT_EQ(stat(path.c_str(), &old), 0);
    WriteFile(path, untrusting); // as cp -p, rsync -t or tar do: contents, then the old times
    const struct timespec times[2] = {old.st_atim, old.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(ThroughLibrary(transport, good.BaseUrl() + "x", path),
              CURLE_PEER_FAILED_VERIFICATION);
}

TEST(TrustStoreBounds, NoRegularFileAndOversizedBundlesAreRefusedWithoutBlocking) {
    const std::string ca =
        testsupport::WriteTempFile("trust-ok.pem", testsupport::GetTestPki().caCertPem);
    const std::string fifo = testsupport::WriteTempFile("trust-fifo.pem", "");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = testsupport::WriteTempFile("trust-huge.pem", "");
    ASSERT_EQ(truncate(huge.c_str(), dataaccess::kMaxTrustBundleBytes + 1), 0); // sparse

    TrustStoreCache cache;
    for (const std::string& refused : {fifo, huge, std::string("/dev/zero")}) {
        SCOPED_TRACE(refused);
        const dataaccess::TrustLookup lookup = cache.Get(refused);
        EXPECT_FALSE(lookup.store);
        EXPECT_EQ(lookup.failure, CURLE_SSL_CACERT_BADFILE);
        EXPECT_FALSE(lookup.detail.empty());
    }
    // A FIFO nobody writes to, looked up on another thread, holds up no other bundle.
    std::thread blocked([&] { cache.Get(fifo); });
    EXPECT_TRUE(cache.Get(ca).store);
    blocked.join();
    std::remove(fifo.c_str());
    std::remove(huge.c_str());
}

TEST(TrustStoreBounds, RunningOutOfDescriptorsIsNoBundleProblem) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own checks need descriptors (a pipe) to report correctly";
#endif
    const std::string ca =
        testsupport::WriteTempFile("trust-fd.pem", testsupport::GetTestPki().caCertPem);
    // In a child, so that the limit stays there.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TrustStoreCache cache;
        struct rlimit limit {};
        getrlimit(RLIMIT_NOFILE, &limit);
        int highest = 0;
        for (int fd = 0; fd < 1024; ++fd) {
            if (fcntl(fd, F_GETFD) != -1) {
                highest = fd;
            }
        }
        limit.rlim_cur = static_cast<rlim_t>(highest + 1);
        setrlimit(RLIMIT_NOFILE, &limit);
        while (dup(0) >= 0) {
            // fill the gaps below the limit: every descriptor in use
        }
        const dataaccess::TrustLookup lookup = cache.Get(ca);
        _exit(lookup.failure == CURLE_OUT_OF_MEMORY && !lookup.store ? 0 : 10 + lookup.failure);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 + the lookup's failure code";
}

} // namespace
