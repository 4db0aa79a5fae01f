// What an attacker or an unlucky host can do to a call, through the shared library: stops that
// must reach an upload in every phase, redirects that must not leave https or go elsewhere than
// http(s), file names with zero bytes, memory and descriptors running out.
#include "host/HostCalls.h"
#include "testsupport/FaultServer.h"
#include "testsupport/ProcessFigures.h"
#include "testsupport/StuckListener.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <DataAccess/DataAccessC.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
using testsupport::OpenDescriptors;
using testsupport::RecordedRequest;
using testsupport::Script;
using testsupport::ServerOptions;
using testsupport::Step;
using testsupport::TestServer;
using Clock = std::chrono::steady_clock;

// The address space the process maps now.
rlim_t MappedBytes() {
    return static_cast<rlim_t>(testsupport::StatusField("VmSize")) * 1024;
}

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

// Spellings of a redirect head as libcurl reads them: an https server (scripted, over TLS)
// redirects a login POST; a target that leaves https is refused with nothing sent to it, one
// that stays on https is followed. The status is the one libcurl parsed, the target the value
// libcurl copies (white space of every kind skipped) resolved against the current URL.
TEST(HostileRedirects, EverySpellingOfARedirectOutOfHttpsIsRefused) {
    TestServer plain;
    const std::string plainHost = "127.0.0.1:" + std::to_string(plain.Port());
    const std::string ca =
        testsupport::WriteTempFile("spell-ca.pem", testsupport::GetTestPki().caCertPem);
    struct Case {
        const char* what;
        std::string statusLine;
        std::string locationLines;
        CURLcode refusal; // CURLE_OK: followed to another https server, which answers 200
    };
    const std::string to = "http://" + plainHost + "/landed";
    const Case cases[] = {
        {"plain", "HTTP/1.1 302 Found", "Location: " + to, CURLE_UNSUPPORTED_PROTOCOL},
        {"vertical tab before the value", "HTTP/1.1 302 Found", "Location:\v" + to,
         CURLE_UNSUPPORTED_PROTOCOL},
        {"form feed before the value", "HTTP/1.1 302 Found", "Location:\f" + to,
         CURLE_UNSUPPORTED_PROTOCOL},
        {"carriage return before the value", "HTTP/1.1 302 Found", "Location:\r" + to,
         CURLE_UNSUPPORTED_PROTOCOL},
        {"tabs and spaces around the value", "HTTP/1.1 307 Temporary Redirect",
         "Location: \t " + to + " \t", CURLE_UNSUPPORTED_PROTOCOL},
        {"two spaces in the status line", "HTTP/1.1  302 Found", "Location: " + to,
         CURLE_UNSUPPORTED_PROTOCOL},
        {"no reason phrase", "HTTP/1.1 303", "Location: " + to, CURLE_UNSUPPORTED_PROTOCOL},
        {"upper-case header name and scheme", "HTTP/1.1 301 Moved",
         "LOCATION: HTTP://" + plainHost + "/landed", CURLE_UNSUPPORTED_PROTOCOL},
        // libcurl cannot parse it either.
        {"scheme without slashes", "HTTP/1.1 302 Found", "location: http:" + plainHost + "/x",
         CURLE_URL_MALFORMAT},
        {"the first of two values", "HTTP/1.1 302 Found",
         "Location: " + to + "\r\nLocation: https://{tls}/stays", CURLE_UNSUPPORTED_PROTOCOL},
        {"scheme-relative, keeps https", "HTTP/1.1 302 Found", "Location: //{tls}/stays", CURLE_OK},
        {"upper-case https", "HTTP/1.1 308 Permanent Redirect", "Location: HTTPS://{tls}/stays",
         CURLE_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t plainConnections = plain.ConnectionCount();
        Script landed{{Step::Send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nlanded")}};
        landed.tls = true;
        FaultServer landing(landed);
        std::string lines = c.locationLines;
        for (std::size_t at = lines.find("{tls}"); at != std::string::npos;
             at = lines.find("{tls}")) {
            lines.replace(at, 5, landing.HostPort());
        }
        const std::string head = c.statusLine + "\r\n" + lines + "\r\nContent-Length: 0\r\n\r\n";
        Script redirect{{Step::Send(head)}};
        redirect.tls = true;
        FaultServer server(redirect);
        const Outcome out = hosttest::Request(
            SP7_API_USER_LOGIN, Params({{"url", "user=u&password=secret"}, {"capath", ca.c_str()}}),
            server.TlsUrl());
        const DataAccessCallInfo info = LastCall();
        EXPECT_EQ(plain.ConnectionCount(), plainConnections) << "nothing sent to plain text";
        if (c.refusal == CURLE_OK) {
            EXPECT_EQ(out.rc, RC_OK) << info.errorText;
            EXPECT_EQ(out.body, "landed");
            EXPECT_EQ(info.redirects, 1);
            EXPECT_EQ(landing.ConnectionCount(), 1u);
        } else {
            EXPECT_EQ(out.rc, RC_REQUEST_FAILED);
            EXPECT_EQ(info.curlCode, c.refusal) << info.errorText;
        }
    }
}

// A kept connection holding bytes nobody asked for, or closed by its server while idle, is not
// handed to the next call: each call gets the reply to its own request, on a fresh connection.
TEST(HostileKeptConnections, StaleBytesAndIdleClosesNeverBecomeTheNextReply) {
    const std::string ca =
        testsupport::WriteTempFile("stale-ca.pem", testsupport::GetTestPki().caCertPem);
    const std::string stale = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nSTALE";
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    struct Case {
        const char* what;
        bool tls;
        std::vector<Step> first; // after the first request's head
    };
    const Case cases[] = {
        {"a body after a 204",
         false,
         {Step::Send("HTTP/1.1 204 No Content\r\n\r\n"), Step::Sleep(100), Step::Send(stale),
          Step::Sleep(5000)}},
        {"data after a complete reply over TLS",
         true,
         {Step::Send(ok), Step::Sleep(100), Step::Send(stale), Step::Sleep(5000)}},
        // Before its close, as a server that lingers on closing.
        {"408 sent while closing the idle connection",
         false,
         {Step::Send(ok), Step::Sleep(100),
          Step::Send("HTTP/1.1 408 Request Timeout\r\nConnection: close\r\n"
                     "Content-Length: 0\r\n\r\n"),
          Step::Sleep(2000), Step::Close()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script first{c.first};
        first.tls = c.tls;
        Script fresh{
            {Step::Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nFRESH"), Step::Sleep(5000)}};
        fresh.tls = c.tls;
        FaultServer server({first, fresh});
        const std::string base = c.tls ? server.TlsUrl() : server.BaseUrl();
        const CApiParam param = Params({{"capath", ca.c_str()}});
        const Outcome before = hosttest::Request(SP7_V3_DEVICES_INFO, param, base);
        ASSERT_EQ(before.rc, RC_OK) << LastCall().errorText;
        std::size_t scripted = 0;
        for (const Step& step : first.steps) {
            scripted += step.bytes.size();
        }
        // Bounded: until the server has sent what follows its reply, and a little for it to
        // arrive.
        for (int i = 0; i < 200 && server.BytesSent() < scripted; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const Outcome after = hosttest::Request(SP7_V3_DEVICES_INFO, param, base);
        const DataAccessCallInfo info = LastCall();
        EXPECT_EQ(after.rc, RC_OK) << info.errorText;
        EXPECT_EQ(after.body, "FRESH");
        EXPECT_EQ(info.httpStatus, 200);
        EXPECT_FALSE(info.connectionReused);
        EXPECT_EQ(server.ConnectionCount(), 2u);
    }
}

// Programs the host starts do not inherit the library's connections: the kept connection's
// socket is not among the descriptors of a program run through popen.
TEST(HostileDescriptors, ProgramsTheHostStartsInheritNoConnection) {
    TestServer server;
    ASSERT_EQ(hosttest::Request(SP7_BASE, CApiParam(), server.BaseUrl()).rc, RC_OK);
    // The kept connection: a socket of this process whose peer is the server.
    std::vector<std::string> connections;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir)) {
            const int fd = std::atoi(entry->d_name);
            struct stat info {};
            sockaddr_in peer{};
            socklen_t size = sizeof peer;
            if (entry->d_name[0] != '.' && fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode) &&
                getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
                peer.sin_family == AF_INET && ntohs(peer.sin_port) == server.Port()) {
                connections.push_back("socket:[" + std::to_string(info.st_ino) + "]");
            }
        }
        closedir(dir);
    }
    ASSERT_FALSE(connections.empty()) << "the connection was kept";
    FILE* child = popen("ls -l /proc/self/fd/", "r");
    ASSERT_NE(child, nullptr);
    std::string listing;
    char buffer[4096];
    for (std::size_t got = 0; (got = fread(buffer, 1, sizeof buffer, child)) > 0;) {
        listing.append(buffer, got);
    }
    ASSERT_EQ(pclose(child), 0);
    ASSERT_NE(listing.find("pipe:["), std::string::npos) << "the listing is of the child's own";
    for (const std::string& socket : connections) {
        EXPECT_EQ(listing.find(socket), std::string::npos) << socket << " inherited:\n" << listing;
    }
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
        const long before = OpenDescriptors();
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

// Memory running out before anything is sent (a 256 MiB "pathparam" that cannot be copied):
// a call without a response pointer is still RC_INVALID_ARG, naming the pointer, and writes
// nothing; one with all its pointers fails for memory. In a child, which keeps the limit.
TEST(HostileResources, RefusedArgumentsStayRefusedWhenMemoryRunsOut) {
    if (kSanitized) {
        GTEST_SKIP() << "sanitizers reserve more address space than the limit leaves";
    }
    const std::string file = testsupport::WriteTempFile("refused-memory.txt", "m");
    const std::string base = "http://127.0.0.1:" + std::to_string(testsupport::UnusedPort()) + "/";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dataaccess_params* cParams = dataaccess_params_new();
        CApiParam param;
        {
            const std::string huge(256u * 1024 * 1024, 'p');
            param.AddParam("pathparam", huge.c_str());
            dataaccess_params_add(cParams, "pathparam", huge.c_str());
        }
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = MappedBytes() + 64u * 1024 * 1024;
        setrlimit(RLIMIT_AS, &limit);
        int length = -7;
        int faults = 0;
        const auto refused = [&](int rc) {
            const DataAccessCallInfo info = LastCall();
            return rc == RC_INVALID_ARG && length == -7 && info.curlCode == -1 &&
                   std::string(info.errorText) == "response is null";
        };
        if (!refused(SyncRequest(SP7_BASE, param, nullptr, base.c_str(), &length))) {
            faults += 1;
        }
        if (!refused(SyncUpload(SP7_V3_VARLOPRO_FILE_UPLOAD, param, nullptr, base.c_str(), &length,
                                file.c_str(), nullptr, nullptr, 0))) {
            faults += 2;
        }
        if (!refused(dataaccess_request(SP7_BASE, cParams, base.c_str(), nullptr, &length))) {
            faults += 4;
        }
        // With every pointer given, the same call fails for memory.
        char* body = nullptr;
        const int rc = SyncRequest(SP7_BASE, param, &body, base.c_str(), &length);
        ReleaseData(body);
        faults += (rc != RC_REQUEST_FAILED || LastCall().curlCode != CURLE_OUT_OF_MEMORY) * 8;
        _exit(faults);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: request, 2: upload, 4: C request not refused; 8: memory did not run out";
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
