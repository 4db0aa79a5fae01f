// The trace hook as a host sees it: no credential in any line libcurl writes, over HTTP/1.1,
// over HTTP/2 (nghttpd) and with a proxy from the environment; and once SetTraceCallBack has
// returned, the hook it replaced is neither running nor called again.
#include "host/HostCalls.h"
#include "host/ThreadLoops.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/FaultServer.h"
#include "testsupport/Sockets.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>

namespace {

using testsupport::FaultServer;
using testsupport::Script;
using testsupport::Step;
using testsupport::TestServer;
using namespace std::chrono_literals;

struct TraceLines {
    std::mutex mutex;
    std::string all; // every line, each ended by "\n"
    int count = 0;
};

void Collect(const char* line, int length, void* userData) {
    auto* trace = static_cast<TraceLines*>(userData);
    const std::lock_guard<std::mutex> lock(trace->mutex);
    trace->all.append(line, static_cast<std::size_t>(length)).push_back('\n');
    ++trace->count;
}

// The lines of the calls made while it lives.
class Tracing {
public:
    Tracing() { SetTraceCallBack(Collect, &lines_); }
    ~Tracing() { SetTraceCallBack(nullptr, nullptr); }
    std::string All() {
        const std::lock_guard<std::mutex> lock(lines_.mutex);
        return lines_.all;
    }

private:
    TraceLines lines_;
};

void ExpectLines(const std::string& all, std::initializer_list<std::string> lines) {
    for (const std::string& line : lines) {
        EXPECT_NE(all.find("\n" + line + "\n"), std::string::npos) << line << " in\n" << all;
    }
}

void ExpectHidden(const std::string& all, std::initializer_list<const char*> secrets) {
    for (const char* secret : secrets) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
    }
}

TEST(TraceSecrets, Http1HeadersRedirectsAndProxiesShowNoCredential) {
    FaultServer target(Script{{Step::Send("HTTP/1.1 200 OK\r\n"
                                          "Set-Cookie: id=targetC00kie;\r\n"
                                          "  foldedS3cret=1\r\n"
                                          "X-Plain: visible\r\n"
                                          "Content-Length: 2\r\n\r\nok"),
                               Step::Close()}});
    const std::string next =
        "http://u:redirS3cret@" + target.HostPort() + "/next"; // credentials of the URL
    FaultServer first(Script{{Step::Send("HTTP/1.1 302 Found\r\nLocation: " + next +
                                         "\r\nSET-COOKIE: first=firstC00kie\r\n"
                                         "Content-Length: 0\r\nConnection: close\r\n\r\n"),
                              Step::Close()}});
    // A proxy that asks for credentials: libcurl sends them once challenged (CURLAUTH_ANY).
    testsupport::ServerOptions challenging;
    challenging.handler = [](const testsupport::RecordedRequest& request) {
        if (request.Header("Proxy-Authorization")) {
            return testsupport::CannedReply(request);
        }
        testsupport::Reply reply;
        reply.status = 407;
        reply.headers = {{"Proxy-Authenticate", "Basic realm=\"proxy\""}};
        return reply;
    };
    TestServer proxy(challenging);
    std::string all;
    {
        Tracing tracing;
        const hosttest::Outcome redirected = hosttest::Request(
            SP7_BASE,
            hosttest::Params({{"header", "Authorization : Bearer spacedS3cret&cOOKIE: "
                                         "sid=caseC00kie&X-Plain: visible"}}),
            first.BaseUrl());
        EXPECT_EQ(redirected.rc, RC_OK);
        EXPECT_EQ(redirected.body, "ok");
        const std::string proxyUrl =
            "http://u:paramS3cret@127.0.0.1:" + std::to_string(proxy.Port());
        const hosttest::Outcome proxied = hosttest::Request(
            SP7_BASE, hosttest::Params({{"httpproxy", proxyUrl.c_str()}}), "http://127.0.0.1:1/");
        EXPECT_EQ(proxied.rc, RC_OK);
        all = "\n" + tracing.All();
    }
    ExpectLines(all, {
                         "> Authorization: ***", // sent without the blank before its colon
                         "> cOOKIE: ***",
                         "> X-Plain: visible",
                         "< SET-COOKIE: ***",
                         "< Location: http://u:***@" + target.HostPort() + "/next",
                         "* Issue another request to this URL: 'http://u:***@" + target.HostPort() +
                             "/next'",
                         "< Set-Cookie: ***",
                         "< ***", // the folded line
                         "< X-Plain: visible",
                         "> Proxy-Authorization: ***",
                     });
    ExpectHidden(all, {"spacedS3cret", "caseC00kie", "firstC00kie", "redirS3cret", "targetC00kie",
                       "foldedS3cret", "paramS3cret", "dTpwYXJhbVMzY3JldA"});
    // The secrets went out: masking them is what kept them from the trace.
    EXPECT_EQ(proxy.LastRequest().Header("Proxy-Authorization").value_or(""),
              "Basic dTpwYXJhbVMzY3JldA==");
}

// nghttpd from Debian's nghttp2-server (scripts/deps installs it) on a loopback port, with the
// test CA's server certificate; it serves `docroot` and adds a set-cookie trailer to replies.
class Http2Server {
public:
    Http2Server()
        : port_(testsupport::UnusedPort()),
          key_(testsupport::WriteTempFile("h2.key", testsupport::GetTestPki().server.keyPem)),
          cert_(testsupport::WriteTempFile("h2.crt", testsupport::GetTestPki().server.certPem)),
          docroot_(Docroot()),
          process_({NGHTTPD, "--address=127.0.0.1", "--htdocs=" + docroot_,
                    "--trailer=set-cookie: trailerC00kie", "--no-content-length",
                    std::to_string(port_), key_, cert_}) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!Accepts() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
    }
    std::string BaseUrl() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
    bool Accepts() const {
        const testsupport::UniqueFd fd(socket(AF_INET, SOCK_STREAM, 0));
        const sockaddr_in address = testsupport::Loopback(port_);
        return connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

private:
    static std::string Docroot() {
        const std::string marker = testsupport::WriteTempFile("h2-docroot", "");
        const std::string root = marker + ".d";
        for (const std::string& dir : {root, root + "/v3", root + "/v3/devices"}) {
            mkdir(dir.c_str(), 0700);
        }
        std::ofstream(root + "/v3/devices/info") << "h2 body";
        return root;
    }

    std::uint16_t port_;
    std::string key_, cert_, docroot_;
    testsupport::ChildProcess process_;
};

TEST(TraceSecrets, Http2HeaderLinesShowNoCredential) {
    ASSERT_EQ(access(NGHTTPD, X_OK), 0)
        << NGHTTPD << ": the HTTP/2 server of Debian's nghttp2-server (scripts/deps)";
    Http2Server server;
    ASSERT_TRUE(server.Accepts());
    const std::string ca =
        testsupport::WriteTempFile("h2-ca.pem", testsupport::GetTestPki().caCertPem);
    std::string all;
    {
        Tracing tracing;
        const hosttest::Outcome out = hosttest::Request(
            SP7_V3_DEVICES_INFO,
            hosttest::Params({{"header", "Authorization: Bearer h2S3cret&Cookie: sid=h2C00kie&"
                                         "X-Plain: visible"},
                              {"capath", ca.c_str()}}),
            server.BaseUrl());
        EXPECT_EQ(out.rc, RC_OK);
        EXPECT_EQ(out.body, "h2 body");
        // A blank before the colon: the line goes out without it, so that the server takes it
        // (libcurl would hand on the name "authorization ", a protocol error over HTTP/2).
        const hosttest::Outcome spaced =
            hosttest::Request(SP7_V3_DEVICES_INFO,
                              hosttest::Params({{"header", "Authorization : Bearer spacedH2S3cret"},
                                                {"capath", ca.c_str()}}),
                              server.BaseUrl());
        EXPECT_EQ(spaced.rc, RC_OK);
        EXPECT_EQ(spaced.body, "h2 body");
        all = "\n" + tracing.All();
    }
    ExpectLines(all, {
                         "* h2h3 [:path: /v3/devices/info]", // the call went over HTTP/2
                         "* h2h3 [authorization: ***]", "* h2h3 [cookie: ***]",
                         "* h2h3 [x-plain: visible]",
                         "> authorization: ***", // libcurl lowers the names for HTTP/2
                         "< set-cookie: ***",    // the trailer
                     });
    EXPECT_EQ(all.find("authorization :"), std::string::npos) << all;
    ExpectHidden(all, {"h2S3cret", "h2C00kie", "spacedH2S3cret", "trailerC00kie"});
}

// libcurl's own line about a proxy from the environment, which quotes the variable.
TEST(TraceSecrets, ProxyFromTheEnvironmentShowsNoPassword) {
    TestServer proxy;
    const std::string at = "@127.0.0.1:" + std::to_string(proxy.Port());
    struct Case {
        std::string variable;
        std::string value;
        std::string shown;
    };
    const Case cases[] = {
        {"http_proxy", "http://user:envS3cret" + at, "http://user:***" + at},
        {"ALL_PROXY", "user:envS3cret" + at, "user:***" + at}, // no scheme: http
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        testsupport::ChildOptions options;
        options.environment = {c.variable + "=" + c.value, "no_proxy=", "NO_PROXY="};
        options.deadline = std::chrono::seconds(30);
        const testsupport::ChildOutcome child =
            testsupport::RunChild({TRACE_HOST, "http://127.0.0.1:1/"}, options);
        EXPECT_EQ(child.status, 0) << child.err;
        const std::string all = "\n" + child.out;
        ExpectLines(all, {"* Uses proxy env variable " + c.variable + " == '" + c.shown + "'",
                          "> Proxy-Authorization: ***", "rc 0"});
        ExpectHidden(all, {"envS3cret", "dXNlcjplbnZTM2NyZXQ"});
        EXPECT_EQ(proxy.LastRequest().Header("Proxy-Authorization").value_or(""),
                  "Basic dXNlcjplbnZTM2NyZXQ=");
    }
}

// Counts its calls, slowly, so that calls overlap a change of the hook.
struct Counter {
    std::atomic<int> calls{0};
};

void Count(const char*, int, void* userData) {
    static_cast<Counter*>(userData)->calls.fetch_add(1);
    std::this_thread::sleep_for(100us);
}

bool WaitForCalls(const Counter& counter, int calls) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (counter.calls.load() < calls) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(TraceHookChange, ReplacedHookIsNeitherRunningNorCalledAgain) {
    TestServer server;
    // Traffic until the test ends (the loops stop when destroyed): a fixed number of calls
    // may all be made before the last round, when untraced calls run fast.
    const hosttest::Loops traffic(
        4, 1000000, [&] { hosttest::Request(SP7_BASE, CApiParam(), server.BaseUrl()); });
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto* counter = new Counter;
        ASSERT_EQ(SetTraceCallBack(Count, counter), RC_OK);
        ASSERT_TRUE(WaitForCalls(*counter, 20));
        // Alternately off and replaced by another hook.
        Counter next;
        ASSERT_EQ(SetTraceCallBack(round % 2 == 0 ? nullptr : Count, &next), RC_OK);
        const int seen = counter->calls.load();
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(counter->calls.load(), seen) << "called after SetTraceCallBack returned";
        delete counter; // the host may free the hook's data at once (ASan sees a late call)
        ASSERT_EQ(SetTraceCallBack(nullptr, nullptr), RC_OK);
    }
}

// Ends the process when `work` has not ended in time: a deadlock cannot be recovered from.
void WithinSeconds(int seconds, const std::function<void()>& work) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        ADD_FAILURE() << "still waiting after " << seconds << " s";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    done.get();
}

// A hook that turns the trace off at the first line of a request head, which libcurl hands over
// in one piece with the lines after it: from inside the hook, on the thread of the transfer.
struct SelfRemoving {
    std::atomic<int> calls{0};
    std::atomic<int> callsWhenRemoved{-1};
};

void RemoveItself(const char* line, int length, void* userData) {
    auto* removing = static_cast<SelfRemoving*>(userData);
    const int calls = removing->calls.fetch_add(1) + 1;
    if (length >= 2 && line[0] == '>' && removing->callsWhenRemoved.load() < 0) {
        removing->callsWhenRemoved.store(calls);
        SetTraceCallBack(nullptr, nullptr);
    }
}

// Two threads inside the hook at once, each turning it off: neither waits for the other.
struct Meeting {
    std::atomic<int> inside{0};
    std::atomic<int> calls{0};
};

void MeetThenRemove(const char*, int, void* userData) {
    auto* meeting = static_cast<Meeting*>(userData);
    meeting->calls.fetch_add(1);
    meeting->inside.fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (meeting->inside.load() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    SetTraceCallBack(nullptr, nullptr);
}

TEST(TraceHookChange, HookChangedFromInsideItselfDoesNotWaitForItself) {
    TestServer server;
    WithinSeconds(20, [&] {
        SelfRemoving removing;
        ASSERT_EQ(SetTraceCallBack(RemoveItself, &removing), RC_OK);
        EXPECT_EQ(hosttest::Request(SP7_BASE, CApiParam(), server.BaseUrl()).rc, RC_OK);
        EXPECT_GT(removing.callsWhenRemoved.load(), 0);
        EXPECT_EQ(removing.calls.load(), removing.callsWhenRemoved.load())
            << "not called again once it turned itself off, not even for the rest of the head";
        EXPECT_EQ(hosttest::Request(SP7_BASE, CApiParam(), server.BaseUrl()).rc, RC_OK);
        EXPECT_EQ(removing.calls.load(), removing.callsWhenRemoved.load());

        Meeting meeting;
        ASSERT_EQ(SetTraceCallBack(MeetThenRemove, &meeting), RC_OK);
        std::thread other([&] { hosttest::Request(SP7_BASE, CApiParam(), server.BaseUrl()); });
        hosttest::Request(SP7_BASE, CApiParam(), server.BaseUrl());
        other.join();
        EXPECT_EQ(meeting.inside.load(), 2) << "both threads were inside the hook at once";
        EXPECT_EQ(meeting.calls.load(), 2);
    });
}

} // namespace
