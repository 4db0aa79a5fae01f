// What an attacker or an unlucky host can do to a call, through the shared library: stops that
// must reach an upload in every phase, redirects that must not leave https or go elsewhere than
// http(s), file names with zero bytes, memory and descriptors running out.
#include "host/HostCalls.h"
#include "testsupport/FaultServer.h"
#include "testsupport/StuckListener.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using hosttest::LastCall;
using hosttest::MsSince;
using hosttest::Outcome;
using hosttest::Params;
using testsupport::FaultServer;
using testsupport::RecordedRequest;
using testsupport::Script;
using testsupport::ServerOptions;
using testsupport::Step;
using testsupport::TestServer;
using Clock = std::chrono::steady_clock;

void CountReports(int, int, void* userData) {
    ++*static_cast<std::atomic<int>*>(userData);
}

TEST(HostileStops, StopUploadsEndsUploadsInEveryPhase) {
    testsupport::StuckListener connecting;
    // Accepts, then never answers the TLS client hello.
    FaultServer handshake(Script{{Step::Sleep(20000)}, false});
    // Reads the request, never answers.
    FaultServer silent(Script{{Step::Sleep(20000)}});
    const std::string file = testsupport::WriteTempFile("hostile-stop.bin", std::string(4096, 'u'));
    struct Case {
        const char* phase;
        std::string base;
        int action;
    };
    const Case cases[] = {
        {"connecting", connecting.BaseUrl(), SP7_V3_VARLOPRO_FILE_UPLOAD},
        {"TLS handshake", "https://" + handshake.HostPort() + "/", SP7_V3_VARLOPRO_FILE_UPLOAD},
        {"plain GET of a GET-class action", silent.BaseUrl(), SP7_V3_DEVICES_INFO},
    };
    constexpr std::size_t kCases = sizeof cases / sizeof cases[0];
    std::vector<Outcome> outcomes(kCases);
    std::vector<std::atomic<int>> reports(kCases);
    std::vector<std::thread> uploads;
    for (std::size_t i = 0; i < kCases; ++i) {
        uploads.emplace_back([&, i] {
            // With a progress callback: the stop is looked at before the upload's size is known.
            outcomes[i] = hosttest::Upload(cases[i].action, CApiParam(), cases[i].base,
                                           file.c_str(), CountReports, &reports[i]);
        });
    }
    // Bounded waits until each is in its phase.
    for (int i = 0; i < 200 && (handshake.ConnectionCount() == 0 || silent.ConnectionCount() == 0);
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Clock::time_point stopped = Clock::now();
    EXPECT_EQ(StopUploads(), RC_OK);
    for (std::thread& upload : uploads) {
        upload.join();
    }
    EXPECT_LT(MsSince(stopped), 3000) << "ended by the stop, not by a time-out";
    for (std::size_t i = 0; i < kCases; ++i) {
        SCOPED_TRACE(cases[i].phase);
        EXPECT_EQ(outcomes[i].rc, CURLE_ABORTED_BY_CALLBACK);
        EXPECT_EQ(reports[i].load(), 0) << "no size known yet: the host's callback is not called";
    }
}

// The HTTPS server redirects by path; the HTTP server answers or redirects to the HTTPS one.
TEST(HostileRedirects, OnlyHttpAndHttpsAndNeverFromHttpsToPlainText) {
    TestServer plain;
    ServerOptions tls;
    tls.tls = true;
    const std::string plainBase = plain.BaseUrl();
    tls.handler = [plainBase](const RecordedRequest& r) {
        testsupport::Reply reply;
        reply.status = r.target.find("/to-ftp/") == 0 ? 302 : 307;
        reply.headers = {{"Location", r.target.find("/to-ftp/") == 0 ? "ftp://127.0.0.1/file.txt"
                                                                     : plainBase + "landed"}};
        return reply;
    };
    TestServer secure(tls);
    const std::string ca =
        testsupport::WriteTempFile("redir-ca.pem", testsupport::GetTestPki().caCertPem);
    struct Case {
        const char* what;
        int action;
        std::string base;
    };
    const Case refused[] = {
        {"POST from https to http", SP7_API_USER_LOGIN, secure.BaseUrl() + "to-http/"},
        {"GET from https to http", SP7_V3_DEVICES_INFO, secure.BaseUrl() + "to-http/"},
        {"GET from https to ftp", SP7_V3_DEVICES_INFO, secure.BaseUrl() + "to-ftp/"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        plain.Clear();
        const Outcome out = hosttest::Request(
            c.action,
            Params({{"url", "secret=body"}, {"header", "X-Token: t0k3n"}, {"capath", ca.c_str()}}),
            c.base);
        EXPECT_EQ(out.rc, RC_REQUEST_FAILED);
        EXPECT_TRUE(out.gotBuffer);
        EXPECT_EQ(plain.RequestCount(), 0u) << "nothing sent to the new location";
        EXPECT_EQ(LastCall().curlCode, CURLE_UNSUPPORTED_PROTOCOL);
    }

    // From http, ftp is not followed either; http to https is.
    ServerOptions redirecting;
    const std::string secureBase = secure.BaseUrl();
    redirecting.handler = [secureBase](const RecordedRequest& r) {
        testsupport::Reply reply;
        reply.status = 302;
        reply.headers = {{"Location", r.target.find("/to-ftp/") == 0 ? "ftp://127.0.0.1/f"
                                                                     : secureBase + "to-http/x"}};
        return reply;
    };
    TestServer upgrade(redirecting);
    const Outcome ftp = hosttest::Request(SP7_V3_DEVICES_INFO, Params({{"capath", ca.c_str()}}),
                                          upgrade.BaseUrl() + "to-ftp/");
    EXPECT_EQ(ftp.rc, RC_REQUEST_FAILED);
    EXPECT_EQ(LastCall().curlCode, CURLE_UNSUPPORTED_PROTOCOL);
    // http -> https is followed; the https server's own redirect back to http is then refused.
    secure.Clear();
    const Outcome up = hosttest::Request(SP7_V3_DEVICES_INFO, Params({{"capath", ca.c_str()}}),
                                         upgrade.BaseUrl() + "to-https/");
    EXPECT_EQ(secure.RequestCount(), 1u);
    EXPECT_EQ(up.rc, RC_REQUEST_FAILED);
}

TEST(HostileInput, ZeroByteInAFormsFilePathFailsTheFormPostWithNothingSent) {
    const std::string file = testsupport::WriteTempFile("small.txt", "small");
    FaultServer server(Script{{Step::Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")}});
    std::string encoded;
    for (char c : file + "%00.jpg") {
        encoded += c == '/' ? std::string("%2F") : std::string(1, c);
    }
    const std::string form = "a=1&filePath=" + encoded;
    const Outcome out = hosttest::Request(SP7_API_DEVICE_PRESET_SET,
                                          Params({{"url", form.c_str()}}), server.BaseUrl());
    EXPECT_EQ(out.rc, RC_REQUEST_FAILED);
    EXPECT_EQ(LastCall().curlCode, CURLE_READ_ERROR);
    EXPECT_EQ(server.ConnectionCount(), 0u);
}

std::size_t OpenDescriptors() {
    std::size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

std::size_t MappedBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) {
            return std::stoull(line.substr(7)) * 1024;
        }
    }
    return 0;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A 1 GiB reply under an address-space limit 300 MiB above what the process maps: the request
// ends with its result, and leaves no descriptor or connection behind. In a child, which keeps
// the limit to itself.
TEST(HostileResources, MemoryRunningOutIsAResultAndLeaksNothing) {
    if (kSanitized) {
        GTEST_SKIP() << "sanitizers reserve more address space than the limit leaves";
    }
    TestServer server;
    const std::string url = server.BaseUrl() + "big/1073741824/";
    // A first call, so that the library's one-time set-up is not counted as a leak.
    EXPECT_EQ(hosttest::Request(SP7_BASE, CApiParam(), server.BaseUrl()).rc, RC_OK);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::size_t before = OpenDescriptors();
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = MappedBytes() + 300u * 1024 * 1024;
        setrlimit(RLIMIT_AS, &limit);
        int failures = 0;
        for (int i = 0; i < 3; ++i) {
            // The bytes that arrived are handed over; not copied here, memory is short.
            char* body = nullptr;
            int length = 0;
            failures += SyncRequest(SP7_BASE, CApiParam(), &body, url.c_str(), &length) ==
                        RC_REQUEST_FAILED;
            ReleaseData(body);
        }
        const DataAccessCallInfo info = LastCall();
        const bool outOfMemory = info.curlCode == CURLE_OUT_OF_MEMORY;
        const bool leaked = OpenDescriptors() > before;
        _exit(failures == 3 && outOfMemory && !leaked
                  ? 0
                  : 1 + (failures != 3) * 2 + !outOfMemory * 4 + leaked * 8);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1 + 2: not RC_REQUEST_FAILED, + 4: not out of memory, + 8: descriptors leaked";
}

// HTTPS requests with only a few descriptors left: whatever runs out (the socket, libcurl's own,
// the CA bundle's), the result is RC_REQUEST_FAILED or RC_OK, never RC_CERT_ERROR. Each try
// names a bundle not seen before, so that it has to be opened. In a child, which keeps the limit.
TEST(HostileResources, DescriptorsRunningOutAreNoCertificateError) {
    if (kSanitized) {
        GTEST_SKIP() << "the sanitizers' own checks need descriptors to report correctly";
    }
    ServerOptions tls;
    tls.tls = true;
    TestServer secure(tls);
    const std::string ca = testsupport::GetTestPki().caCertPem;
    std::vector<std::string> bundles;
    for (int spare = 0; spare <= 8; ++spare) {
        bundles.push_back(testsupport::WriteTempFile("fd-" + std::to_string(spare) + ".pem", ca));
    }
    const std::string base = secure.BaseUrl();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int certErrors = 0;
        int succeeded = 0;
        for (int spare = 0; spare <= 8; ++spare) {
            std::vector<int> held;
            for (int fd = dup(0); fd >= 0; fd = dup(0)) {
                held.push_back(fd); // every descriptor up to the process's limit
            }
            for (int i = 0; i < spare && !held.empty(); ++i) {
                close(held.back());
                held.pop_back();
            }
            char* body = nullptr;
            int length = 0;
            CApiParam param;
            param.AddParam("capath", bundles[static_cast<std::size_t>(spare)].c_str());
            const RESULTCODE rc = SyncRequest(SP7_BASE, param, &body, base.c_str(), &length);
            ReleaseData(body);
            for (int fd : held) {
                close(fd);
            }
            certErrors += rc == RC_CERT_ERROR;
            succeeded += rc == RC_OK;
        }
        // With eight spare descriptors the request goes through.
        _exit(certErrors == 0 && succeeded > 0 ? 0
                                               : 1 + (certErrors > 0) * 2 + (succeeded == 0) * 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 + 2: RC_CERT_ERROR seen, + 4: never succeeded";
}

} // namespace
