// Interface 1.2 as a host uses it: calls ended by CancelCalls in every phase, the bounds a host
// sets per call and their refusals, the last response's head, and an upload's own trust.
#include "HostCalls.h"

#include "testsupport/DnsResponder.h"
#include "testsupport/FaultServer.h"
#include "testsupport/StuckListener.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using hosttest::MsSince;
using hosttest::Outcome;
using hosttest::Params;
using testsupport::FaultServer;
using testsupport::Script;
using testsupport::Step;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The calling thread's last response head, as GetLastResponseHeaders hands it out.
struct Head {
    int rc = -1;
    std::string text;
    bool zeroTerminated = false;
};
// Must run on the thread that made the call. The -1 values and the null buffer show whether
// GetLastResponseHeaders wrote anything. The text is copied before the buffer is released, and the
// terminator is read at buffer[length], one past the counted bytes.
Head LastHead() {
    Head head;
    char* buffer = nullptr;
    int length = -1;
    head.rc = GetLastResponseHeaders(&buffer, &length);
    if (buffer != nullptr && length >= 0) {
        head.text.assign(buffer, static_cast<std::size_t>(length));
        head.zeroTerminated = buffer[length] == '\0';
    }
    ReleaseData(buffer);
    return head;
}

// One call on a thread of its own, with what it ended with and when.
struct Running {
    // The thread started by Start writes the other fields through a reference, so a Running must
    // stay at one address until it is joined.
    std::thread thread;
    // Set last, after the plain fields. The tests poll it while a call should still be running,
    // and read the other fields only after the join.
    std::atomic<bool> done{false};
    Outcome outcome;
    DataAccessCallInfo info{};
    Clock::time_point ended;
};

// A call of one phase: how it is made and how long to wait until it is in its phase.
struct Phase {
    const char* name;
    bool upload;
    int action;
    std::string base;
    std::string domainIp; // "domainip", empty: none
    // Polled by WaitUntilInPhase. It reports the first sign, seen from the server's side, that the
    // call has got this far.
    std::function<bool()> reached;
};

// Everything a call can be stuck on: servers that never answer at each step.
struct StuckServers {
    testsupport::DnsResponder dns;
    testsupport::StuckListener connecting;
    FaultServer handshake{Script{{Step::Sleep(20000)}, false}}; // never answers the hello
    FaultServer silent{Script{{Step::Sleep(20000)}}};           // reads the head, never answers
    // Promises 100000 bytes but sends 1000, so the client has a head and part of a body and goes
    // on waiting for the remaining 99000.
    FaultServer bodyCut{Script{
        {Step::Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'b')),
         Step::Sleep(20000)}}};
    FaultServer notReading{Script{{Step::Sleep(20000)}, false}}; // reads nothing at all
    // 32 MiB is meant to be far more than the connection can buffer while the server reads
    // nothing, so the upload stays stuck in sending.
    std::string bigFile = testsupport::WriteTempFile("cancel-big.bin", std::string(32 << 20, 'u'));

    // Set before any call can ask for a name, so the lookup phase gets no answer from the start.
    StuckServers() { dns.SetMode(testsupport::DnsMode::Silent); }

    // The conditions capture this object, so it must outlive the returned phases and must not
    // move. The servers hold a call for 20 seconds, far beyond the one second ExpectCancelled
    // allows, so a call that ends in time was not let go by its server. Connecting offers nothing
    // to observe, so its condition is true at once and it relies on the pause in
    // StartInTheirPhases.
    std::vector<Phase> Phases() {
        return {
            {"name lookup through domainip", false, SP7_V3_DEVICES_INFO,
             "http://cam.example:" + std::to_string(silent.Port()) + "/", dns.ServerList(),
             [this] { return dns.QueryCount() > 0; }},
            {"connecting", false, SP7_V3_DEVICES_INFO, connecting.BaseUrl(), "",
             [] { return true; }},
            {"TLS handshake", false, SP7_API_USER_LOGIN, "https://" + handshake.HostPort() + "/",
             "", [this] { return handshake.ConnectionCount() > 0; }},
            {"waiting for the reply", false, SP7_API_USER_LOGIN, silent.BaseUrl(), "",
             [this] { return silent.ConnectionCount() > 0; }},
            {"form post waiting for the reply", false, SP7_API_DEVICE_PRESET_SET, silent.BaseUrl(),
             "", [this] { return silent.ConnectionCount() > 0; }},
            {"receiving the body", false, SP7_V3_DEVICES_INFO, bodyCut.BaseUrl(), "",
             [this] { return bodyCut.BytesSent() > 0; }},
            {"sending the body", true, SP7_V3_VARLOPRO_FILE_UPLOAD, notReading.BaseUrl(), "",
             [this] { return notReading.ConnectionCount() > 0; }},
        };
    }
};

// Copies the phase, the tag and the file name into the thread, so only the Running has to outlive
// this function.
void Start(Running& run, const Phase& phase, const std::string& tag, const std::string& file) {
    run.thread = std::thread([&run, phase, tag, file] {
        CApiParam param;
        // An untagged call leaves the parameter out altogether, because an empty "calltag" is
        // refused with RC_INVALID_ARG.
        if (!tag.empty()) {
            param.AddParam("calltag", tag.c_str());
        }
        param.AddParam("domainip", phase.domainIp.c_str());
        param.AddParam("url", "a=1");
        run.outcome = phase.upload ? hosttest::Upload(phase.action, param, phase.base, file.c_str())
                                   : hosttest::Request(phase.action, param, phase.base);
        // Asked on the thread that made the call, directly after it, so that it describes this
        // call.
        run.info = hosttest::LastCall();
        // Stamped here and not after the join, so the time a test spends on other calls does not
        // count against this one.
        run.ended = Clock::now();
        run.done = true;
    });
}

void WaitUntilInPhase(const Phase& phase) {
    // Up to 300 polls 10 ms apart, about 3 seconds, and then one last look that fails the test
    // with the phase's name.
    for (int i = 0; i < 300 && !phase.reached(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(phase.reached()) << phase.name;
}

// Starts each phase's call on a thread of its own, tagged by tagOf (empty: untagged), and
// returns once every one is well inside its phase.
template <typename TagOf> std::vector<std::unique_ptr<Running>>
StartInTheirPhases(const StuckServers& servers, const std::vector<Phase>& phases, TagOf tagOf) {
    std::vector<std::unique_ptr<Running>> runs;
    for (std::size_t i = 0; i < phases.size(); ++i) {
        // Held by pointer because the running threads refer to the objects, and growing the vector
        // would otherwise move them.
        runs.push_back(std::make_unique<Running>());
        Start(*runs[i], phases[i], tagOf(i), servers.bigFile);
    }
    for (const Phase& phase : phases) {
        WaitUntilInPhase(phase);
    }
    // The conditions turn true at the first sign of a phase, such as an accepted connection. The
    // pause lets each call settle into its wait, and it is the only wait the connecting phase
    // gets.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return runs;
}

// The call must have been joined first, as its fields are read without a lock. The moment passed
// in is taken just before CancelCalls, so the measured time includes the cancel itself.
void ExpectCancelled(const Running& run, const Phase& phase, Clock::time_point cancelled) {
    SCOPED_TRACE(phase.name);
    // Uploads return curl's code directly, while requests return RC_REQUEST_FAILED and leave the
    // curl code to the call info, which is checked for both below.
    EXPECT_EQ(run.outcome.rc,
              phase.upload ? int{CURLE_ABORTED_BY_CALLBACK} : int{RC_REQUEST_FAILED});
    EXPECT_TRUE(run.outcome.gotBuffer);
    EXPECT_EQ(run.info.curlCode, CURLE_ABORTED_BY_CALLBACK);
    EXPECT_TRUE(Contains(run.info.errorText, "cancelled")) << run.info.errorText;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(run.ended - cancelled).count(),
              1000)
        << "woken by the cancel, not at a bound";
}

// Each phase's call runs under a tag of its own; cancelling one tag ends that call alone, while
// the others, on other threads, go on.
TEST(CancelCalls, EndsTheCallOfOneTagInEveryPhaseAndNoOther) {
    StuckServers servers;
    // The servers are declared first and so destroyed last, after the calls that talk to them and
    // the phases that point into them.
    const std::vector<Phase> phases = servers.Phases();
    const std::vector<std::unique_ptr<Running>> runs = StartInTheirPhases(
        servers, phases, [](std::size_t i) { return "phase-" + std::to_string(i); });
    for (std::size_t i = 0; i < phases.size(); ++i) {
        const Clock::time_point cancelled = Clock::now();
        EXPECT_EQ(CancelCalls(("phase-" + std::to_string(i)).c_str()), RC_OK);
        runs[i]->thread.join();
        ExpectCancelled(*runs[i], phases[i], cancelled);
        // After phase 2 is cancelled, for example, phases 3 to 6 must still be running. The
        // earlier ones were joined in their own rounds.
        for (std::size_t j = i + 1; j < phases.size(); ++j) {
            EXPECT_FALSE(runs[j]->done) << phases[j].name << " ended by another tag's cancel";
        }
    }
}

// A null tag ends every call, untagged or tagged.
TEST(CancelCalls, NullEndsEveryRunningCallInEveryPhase) {
    StuckServers servers;
    const std::vector<Phase> phases = servers.Phases();
    // Phases 0, 2, 4 and 6 run untagged and the odd ones share the tag "tagged", so one cancel has
    // to reach both kinds.
    const std::vector<std::unique_ptr<Running>> runs = StartInTheirPhases(
        servers, phases, [](std::size_t i) { return std::string(i % 2 == 0 ? "" : "tagged"); });
    const Clock::time_point cancelled = Clock::now();
    EXPECT_EQ(CancelCalls(nullptr), RC_OK);
    for (std::size_t i = 0; i < phases.size(); ++i) {
        runs[i]->thread.join();
        ExpectCancelled(*runs[i], phases[i], cancelled);
    }
}

TEST(CancelCalls, LaterCallsWithTheSameTagRunAndTheConnectionIsNotReused) {
    testsupport::TestServer server;
    // Before any call, with no call running, and for a tag nobody uses: RC_OK; empty: refused.
    EXPECT_EQ(CancelCalls("nobody"), RC_OK);
    EXPECT_EQ(CancelCalls(nullptr), RC_OK);
    EXPECT_EQ(CancelCalls(""), RC_INVALID_ARG);

    const CApiParam param = Params({{"calltag", "poll"}});
    // Shows that the cancels above, made while nothing was running, are not remembered against a
    // later call with a tag.
    ASSERT_EQ(hosttest::Request(SP7_V3_DEVICES_INFO, param, server.BaseUrl()).rc, RC_OK);
    Running slow;
    slow.thread = std::thread([&] {
        slow.outcome =
            hosttest::Request(SP7_V3_DEVICES_INFO, param, server.BaseUrl() + "delay/5000/");
        slow.info = hosttest::LastCall();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the reply is 5 s away
    // Sent well before the delayed reply is due, so the call can only end early through the
    // cancel.
    EXPECT_EQ(CancelCalls("poll"), RC_OK);
    slow.thread.join();
    EXPECT_EQ(slow.outcome.rc, RC_REQUEST_FAILED);
    EXPECT_EQ(slow.info.curlCode, CURLE_ABORTED_BY_CALLBACK);

    // The same tag again: the call runs, on a connection of its own.
    const std::size_t connections = server.ConnectionCount();
    const Outcome again = hosttest::Request(SP7_V3_DEVICES_INFO, param, server.BaseUrl());
    EXPECT_EQ(again.rc, RC_OK);
    EXPECT_EQ(hosttest::LastCall().curlCode, CURLE_OK);
    EXPECT_EQ(server.ConnectionCount(), connections + 1) << "the cancelled connection is closed";
}

// CancelCalls from the call's own progress callback and from the trace callback: no deadlock.
void CancelFromProgress(int, int, void* tag) {
    // The user data is the call's own tag, so the call asks for its own end from inside its
    // callback. A lock held around the callback and taken again by CancelCalls would hang here.
    CancelCalls(static_cast<const char*>(tag));
}
void CancelFromTrace(const char*, int, void* tag) {
    CancelCalls(static_cast<const char*>(tag));
}

TEST(CancelCalls, MayBeCalledFromTheProgressAndTraceCallbacks) {
    // Reads the request and then stays silent for 20 seconds, so neither call can finish by a
    // reply within the time checked at the end.
    FaultServer server(Script{{Step::ReadBody(), Step::Sleep(20000)}});
    const std::string file =
        testsupport::WriteTempFile("cancel-own.bin", std::string(1 << 20, 'p'));
    // A writable array because the callbacks take a plain void pointer. The same text serves as
    // the call's tag and as the callback's user data.
    char tag[] = "own";
    const Clock::time_point start = Clock::now();
    const Outcome upload =
        hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD, Params({{"calltag", tag}}), server.BaseUrl(),
                         file.c_str(), CancelFromProgress, tag);
    EXPECT_EQ(upload.rc, CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(hosttest::LastCall().curlCode, CURLE_ABORTED_BY_CALLBACK);

    ASSERT_EQ(SetTraceCallBack(CancelFromTrace, tag), RC_OK);
    const Outcome request =
        hosttest::Request(SP7_V3_DEVICES_INFO, Params({{"calltag", tag}}), server.BaseUrl());
    // Removed before the results are checked: the callback holds a pointer to the local tag, and
    // left in place it would go on cancelling calls with that tag.
    ASSERT_EQ(SetTraceCallBack(nullptr, nullptr), RC_OK);
    EXPECT_EQ(request.rc, RC_REQUEST_FAILED);
    EXPECT_EQ(hosttest::LastCall().curlCode, CURLE_ABORTED_BY_CALLBACK);
    // Covers the upload and the request together.
    EXPECT_LT(MsSince(start), 3000);
}

// Short bounds hit in the phase each one bounds; both end the call as a time-out does.
TEST(CallBounds, EachBoundEndsTheCallAsATimeOut) {
    testsupport::StuckListener connecting;
    FaultServer silent(Script{{Step::Sleep(20000)}});
    FaultServer notReading(Script{{Step::Sleep(20000)}, false});
    const std::string file =
        testsupport::WriteTempFile("bound-big.bin", std::string(32 << 20, 'u'));
    // The key names the bound under test, and the base leads to a server that stalls in the phase
    // this bound covers. Whole-call bounds meet a silent or non-reading server, and connect bounds
    // meet a listener where connecting does not finish.
    struct Case {
        const char* what;
        const char* key;
        bool upload;
        int action;
        std::string base;
    };
    const Case cases[] = {
        {"request, whole call", "timeoutMs", false, SP7_V3_DEVICES_INFO, silent.BaseUrl()},
        {"request, connect", "connectTimeoutMs", false, SP7_API_USER_LOGIN, connecting.BaseUrl()},
        {"form post, whole call", "timeoutMs", false, SP7_API_DEVICE_PRESET_SET, silent.BaseUrl()},
        {"form post, connect", "connectTimeoutMs", false, SP7_API_DEVICE_PRESET_SET,
         connecting.BaseUrl()},
        {"upload, whole call", "timeoutMs", true, SP7_V3_VARLOPRO_FILE_UPLOAD,
         notReading.BaseUrl()},
        {"upload, connect", "connectTimeoutMs", true, SP7_V3_VARLOPRO_FILE_UPLOAD,
         connecting.BaseUrl()},
        {"plain GET of an upload, whole call", "timeoutMs", true, SP7_V3_DEVICES_INFO,
         silent.BaseUrl()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the bound under test is given, so the time-out can be traced to it.
        const CApiParam param = Params({{c.key, "200"}});
        const Clock::time_point start = Clock::now();
        const Outcome out = c.upload ? hosttest::Upload(c.action, param, c.base, file.c_str())
                                     : hosttest::Request(c.action, param, c.base);
        const long long took = MsSince(start);
        // The same split as for a cancel: an upload returns curl's code and a request
        // RC_REQUEST_FAILED. The call info has the time-out code in both cases.
        EXPECT_EQ(out.rc, c.upload ? int{CURLE_OPERATION_TIMEDOUT} : int{RC_REQUEST_FAILED});
        EXPECT_EQ(hosttest::LastCall().curlCode, CURLE_OPERATION_TIMEDOUT);
        // Below the 200 ms bound to leave room for timer tolerance, yet high enough to show that
        // the call waited and did not fail at once.
        EXPECT_GE(took, 150);
        EXPECT_LT(took, 2000);
    }
    // A bound that is not reached changes nothing.
    testsupport::TestServer server;
    // The reply comes after 300 ms, well inside the 5000 ms bound, and the connect bound is the
    // largest value allowed.
    EXPECT_EQ(hosttest::Request(SP7_V3_DEVICES_INFO,
                                Params({{"timeoutMs", "5000"}, {"connectTimeoutMs", "2147483647"}}),
                                server.BaseUrl() + "delay/300/")
                  .rc,
              RC_OK);
}

// A bound that ends the call while "domainip" servers are asked is a time-out like any other,
// and the details say the lookup was under way.
TEST(CallBounds, ABoundReachedDuringADomainIpLookupIsATimeOut) {
    testsupport::DnsOptions options{{{"cam.example", {"127.0.0.1"}}}};
    options.delayMs = 1500;
    testsupport::DnsResponder late(options);
    testsupport::DnsResponder silent(options);
    silent.SetMode(testsupport::DnsMode::Silent);
    testsupport::TestServer server;
    const std::string base = "http://cam.example:" + std::to_string(server.Port()) + "/";
    struct Case {
        const char* what;
        const testsupport::DnsResponder* dns;
        const char* key;
        int action;
    };
    const Case cases[] = {
        {"request, whole call, late answer", &late, "timeoutMs", SP7_V3_DEVICES_INFO},
        {"request, connect, late answer", &late, "connectTimeoutMs", SP7_API_USER_LOGIN},
        {"form post, whole call, late answer", &late, "timeoutMs", SP7_API_DEVICE_PRESET_SET},
        {"form post, connect, silent servers", &silent, "connectTimeoutMs",
         SP7_API_DEVICE_PRESET_SET},
        {"request, whole call, silent servers", &silent, "timeoutMs", SP7_V3_DEVICES_INFO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string servers = c.dns->ServerList();
        const Clock::time_point start = Clock::now();
        const Outcome out = hosttest::Request(
            c.action, Params({{c.key, "300"}, {"domainip", servers.c_str()}}), base);
        const long long took = MsSince(start);
        EXPECT_EQ(out.rc, RC_REQUEST_FAILED);
        const DataAccessCallInfo info = hosttest::LastCall();
        EXPECT_EQ(info.curlCode, CURLE_OPERATION_TIMEDOUT) << info.errorText;
        EXPECT_TRUE(Contains(info.errorText, "lookup of cam.example")) << info.errorText;
        EXPECT_TRUE(Contains(info.errorText, "under way")) << info.errorText;
        EXPECT_GE(took, 250);
        EXPECT_LT(took, 1200) << "ended at the bound, not when the answer came";
    }
    EXPECT_EQ(server.RequestCount(), 0u);
    // The same servers within a bound that leaves room for the answer: the call goes through.
    EXPECT_EQ(hosttest::Request(
                  SP7_V3_DEVICES_INFO,
                  Params({{"timeoutMs", "5000"}, {"domainip", late.ServerList().c_str()}}), base)
                  .rc,
              RC_OK);
}

TEST(CallBounds, MalformedValuesAreRefusedBeforeAnyTransfer) {
    testsupport::TestServer server;
    const std::string file = testsupport::WriteTempFile("bound-small.bin", "small");
    const char* const keys[] = {"timeoutMs", "connectTimeoutMs"};
    // Only plain digits from 1 to 2147483647 pass. The leading space and the plus sign are listed
    // because the usual C number parsers accept them. 2147483648 is one above the largest int, and
    // the last value does not fit in 64 bits either.
    const char* const values[] = {"",
                                  "0",
                                  "-5",
                                  "3s",
                                  " 100",
                                  "100 ",
                                  "+5",
                                  "1.5",
                                  "0x10",
                                  "2147483648",
                                  "99999999999999999999"};
    for (const char* key : keys) {
        for (const char* value : values) {
            // Both entry points must refuse alike. The upload names a file that exists, so the
            // refusal cannot come from the file.
            for (const bool upload : {false, true}) {
                SCOPED_TRACE(std::string(key) + "=\"" + value + "\"" + (upload ? " upload" : ""));
                const CApiParam param = Params({{key, value}});
                const Outcome out =
                    upload ? hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD, param, server.BaseUrl(),
                                              file.c_str())
                           : hosttest::Request(SP7_V3_DEVICES_INFO, param, server.BaseUrl());
                EXPECT_EQ(out.rc, RC_INVALID_ARG);
                EXPECT_FALSE(out.gotBuffer);
                const DataAccessCallInfo info = hosttest::LastCall();
                // No transfer ran, so there is no curl code to report and the field holds -1.
                EXPECT_EQ(info.curlCode, -1);
                EXPECT_EQ(std::string(info.errorText),
                          std::string(key) + " must be 1 to 2147483647 milliseconds");
            }
        }
    }
    // An empty tag is refused for a call just as CancelCalls refuses it, so a call cannot run
    // under a tag that could not be cancelled.
    const Outcome emptyTag =
        hosttest::Request(SP7_V3_DEVICES_INFO, Params({{"calltag", ""}}), server.BaseUrl());
    EXPECT_EQ(emptyTag.rc, RC_INVALID_ARG);
    EXPECT_TRUE(Contains(hosttest::LastCall().errorText, "calltag"));
    // Covers the 44 refused bounds (2 keys, 11 values, request and upload) and the empty tag. It
    // must stay ahead of the successful request below.
    EXPECT_EQ(server.RequestCount(), 0u) << "nothing was sent";
    // The largest value is a bound like any other.
    EXPECT_EQ(hosttest::Request(SP7_V3_DEVICES_INFO, Params({{"timeoutMs", "2147483647"}}),
                                server.BaseUrl())
                  .rc,
              RC_OK);
}

TEST(ResponseHeaders, TheFinalHeadAfterRedirectsAndNothingWithoutAResponse) {
    // Needs a thread whose calls have left no head so far, so no request may be made before this
    // line. An empty head is still a success with a terminated buffer.
    Head none = LastHead();
    EXPECT_EQ(none.rc, RC_OK);
    EXPECT_EQ(none.text, "") << "before any call";
    EXPECT_TRUE(none.zeroTerminated);

    testsupport::ServerOptions options;
    options.handler = [](const testsupport::RecordedRequest& r) {
        testsupport::Reply reply = testsupport::CannedReply(r);
        // Compares only the beginning because the API path is appended straight to the base: a
        // base ending in "final" asks for "/finalv3/devices/info". Other targets, the redirect
        // among them, keep the canned reply.
        if (r.target.find("/final") == 0) {
            reply.headers = {
                {"ETag", "\"v7\""}, {"Retry-After", "120"}, {"X-Twice", "1"}, {"X-Twice", "2"}};
        }
        return reply;
    };
    testsupport::TestServer server(options);
    ASSERT_EQ(
        hosttest::Request(SP7_V3_DEVICES_INFO, CApiParam(), server.BaseUrl() + "redirect/302/final")
            .rc,
        RC_OK);
    // Makes sure that a redirect was followed, as otherwise the checks below that its head is
    // absent would prove nothing.
    ASSERT_EQ(hosttest::LastCall().redirects, 1);
    const Head head = LastHead();
    EXPECT_EQ(head.rc, RC_OK);
    EXPECT_TRUE(head.zeroTerminated);
    // With a start position of 0, rfind matches only at the very beginning, so the status line
    // must come first.
    EXPECT_EQ(head.text.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head.text;
    EXPECT_FALSE(Contains(head.text, "302")) << "only the last response's head";
    EXPECT_FALSE(Contains(head.text, "Location")) << head.text;
    // The line breaks on both sides make this match a whole header line and not part of another
    // one.
    EXPECT_TRUE(Contains(head.text, "\r\nETag: \"v7\"\r\n")) << head.text;
    EXPECT_TRUE(Contains(head.text, "\r\nRetry-After: 120\r\n")) << head.text;
    // A repeated header keeps both lines in the order they were sent and is not merged into one.
    EXPECT_TRUE(Contains(head.text, "\r\nX-Twice: 1\r\nX-Twice: 2\r\n")) << head.text;
    EXPECT_EQ(head.text.substr(head.text.size() - 2), "\r\n");
    EXPECT_FALSE(Contains(head.text, "\r\n\r\n")) << "no blank line, no body";
    // Visits each line feed and looks at the character before it. The text begins with the status
    // line, so there is a character before the first one.
    for (std::size_t at = head.text.find('\n'); at != std::string::npos;
         at = head.text.find('\n', at + 1)) {
        EXPECT_EQ(head.text[at - 1], '\r') << "every line ends in CRLF";
    }

    // Null arguments: refused, nothing written.
    char* buffer = nullptr;
    // A value the call would not leave by chance, so any write to it shows. The null buffer
    // pointer does the same for the other argument.
    int length = 77;
    EXPECT_EQ(GetLastResponseHeaders(nullptr, &length), RC_INVALID_ARG);
    EXPECT_EQ(length, 77);
    EXPECT_EQ(GetLastResponseHeaders(&buffer, nullptr), RC_INVALID_ARG);
    EXPECT_EQ(buffer, nullptr);

    // No response: refused connection; then a call refused before any transfer.
    std::string refusedBase;
    {
        // The server is destroyed at the end of this block and only its address is kept, so
        // nothing listens there when the next call connects.
        testsupport::TestServer gone;
        refusedBase = gone.BaseUrl();
    }
    EXPECT_EQ(hosttest::Request(SP7_V3_DEVICES_INFO, CApiParam(), refusedBase).rc,
              RC_REQUEST_FAILED);
    // The head from the redirect test above must be gone: a call without a response clears it and
    // does not leave the older one to be mistaken for its own.
    EXPECT_EQ(LastHead().text, "");
    ASSERT_EQ(hosttest::Request(SP7_V3_DEVICES_INFO, CApiParam(), server.BaseUrl() + "final").rc,
              RC_OK);
    // Fills the head again, so the empty one after the refused call shows that even a call that
    // sends nothing replaces it.
    ASSERT_NE(LastHead().text, "");
    EXPECT_EQ(
        hosttest::Request(SP7_V3_DEVICES_INFO, Params({{"timeoutMs", "0"}}), server.BaseUrl()).rc,
        RC_INVALID_ARG);
    EXPECT_EQ(LastHead().text, "");
}

// Only a final response's head is handed out: never an interim 1xx head that no final one
// followed, never a proxy's reply to CONNECT; the empty buffer instead.
TEST(ResponseHeaders, NeitherAnInterimHeadNorAProxysConnectReply) {
    testsupport::TestServer server;
    const std::string file = testsupport::WriteTempFile("head-upload.bin", "upload bytes");
    const std::string earlyHints =
        "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n";
    struct Case {
        const char* what;
        Script script;
        bool proxy; // the script plays a proxy that a CONNECT for an https URL reaches
        bool upload;
        int rc;
        std::string head; // the start of what is handed out; empty: nothing
    };
    const Case cases[] = {
        {"103 Early Hints, then the bound", Script{{Step::Send(earlyHints), Step::Sleep(5000)}},
         false, false, RC_REQUEST_FAILED, ""},
        {"103 Early Hints, then the bound (upload)",
         Script{{Step::Send(earlyHints), Step::Sleep(5000)}}, false, true, CURLE_OPERATION_TIMEDOUT,
         ""},
        {"100 Continue, then the connection closed",
         Script{{Step::Send("HTTP/1.1 100 Continue\r\n\r\n"), Step::Close()}}, false, false,
         RC_REQUEST_FAILED, ""},
        {"two interim heads, then a reset",
         Script{{Step::Send(earlyHints + "HTTP/1.1 102 Processing\r\n\r\n"), Step::Reset()}}, false,
         false, RC_REQUEST_FAILED, ""},
        {"CONNECT established, then no TLS through the tunnel",
         Script{{Step::Send("HTTP/1.1 200 Connection established\r\nProxy-Agent: p\r\n\r\n"),
                 Step::Send("this is no TLS server\r\n\r\n"), Step::Close()}},
         true, false, RC_REQUEST_FAILED, ""},
        {"CONNECT established, then the tunnel closed",
         Script{{Step::Send("HTTP/1.1 200 Connection established\r\n\r\n"), Step::Close()}}, true,
         false, RC_REQUEST_FAILED, ""},
        {"CONNECT refused",
         Script{{Step::Send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"), Step::Close()}},
         true, false, RC_REQUEST_FAILED, ""},
        {"103 Early Hints, then the final head",
         Script{{Step::Send(earlyHints + "HTTP/1.1 200 OK\r\nX-Final: yes\r\n"
                                         "Content-Length: 2\r\n\r\nok"),
                 Step::Close()}},
         false, false, RC_OK, "HTTP/1.1 200 OK\r\nX-Final: yes\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A head from an earlier call, which the next one must replace.
        ASSERT_EQ(hosttest::Request(SP7_V3_DEVICES_INFO, CApiParam(), server.BaseUrl()).rc, RC_OK);
        ASSERT_NE(LastHead().text, "");
        FaultServer fault{c.script};
        const CApiParam param =
            c.proxy ? Params({{"httpproxy", fault.BaseUrl().c_str()}, {"timeoutMs", "2000"}})
                    : Params({{"timeoutMs", "500"}});
        const std::string base = c.proxy ? "https://127.0.0.1:1/" : fault.BaseUrl();
        const Outcome out =
            c.upload ? hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD, param, base, file.c_str())
                     : hosttest::Request(SP7_V3_DEVICES_INFO, param, base);
        EXPECT_EQ(out.rc, c.rc) << hosttest::LastCall().errorText;
        const Head head = LastHead();
        EXPECT_EQ(head.rc, RC_OK);
        EXPECT_TRUE(head.zeroTerminated);
        if (c.head.empty()) {
            EXPECT_EQ(head.text, "");
        } else {
            EXPECT_EQ(head.text.rfind(c.head, 0), 0u) << head.text;
            EXPECT_FALSE(Contains(head.text, "103")) << head.text;
            EXPECT_FALSE(Contains(head.text, "Link")) << head.text;
        }
        if (c.proxy) {
            const std::vector<testsupport::ConnectionRecord> seen = fault.Finished(1);
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].Head().rfind("CONNECT 127.0.0.1:1 HTTP/1.1\r\n", 0), 0u)
                << seen[0].Head();
        }
    }
}

TEST(ResponseHeaders, EachThreadSeesItsOwnCallsHead) {
    testsupport::ServerOptions options;
    options.handler = [](const testsupport::RecordedRequest& r) {
        testsupport::Reply reply;
        // Returns the request's own target in a header, so each head tells which call it belongs
        // to.
        reply.headers = {{"X-Echo", r.target}};
        return reply;
    };
    testsupport::TestServer server(options);
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // A different path for each of the 160 calls. Thread 3 in round 7 must find
                // "X-Echo: /t3/7/v3/devices/info", so a head left by another thread or by its own
                // previous call counts as wrong.
                const std::string path = "t" + std::to_string(t) + "/" + std::to_string(i) + "/";
                if (hosttest::Request(SP7_V3_DEVICES_INFO, CApiParam(), server.BaseUrl() + path)
                            .rc != RC_OK ||
                    !Contains(LastHead().text, "\r\nX-Echo: /" + path + "v3/devices/info\r\n")) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// "uploadcapath" is the upload's trust; "capath" takes no part in uploads.
TEST(UploadTrust, UploadCaPathVerifiesTheUploadsServer) {
    testsupport::ServerOptions tls;
    tls.tls = true;
    testsupport::TestServer server(tls);
    // The certificate of the authority the test server's certificate is checked against, written
    // to a file because the parameter takes a path.
    const std::string ca =
        testsupport::WriteTempFile("upload-ca.pem", testsupport::GetTestPki().caCertPem);
    const std::string file = testsupport::WriteTempFile("upload-trust.bin", "trusted bytes");
    const Outcome trusted =
        hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD, Params({{"uploadcapath", ca.c_str()}}),
                         server.BaseUrl(), file.c_str());
    EXPECT_EQ(trusted.rc, 0);
    // Stops the test here if nothing arrived, as the next line reads the last request.
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_TRUE(Contains(server.LastRequest().body, "trusted bytes"));
    EXPECT_EQ(hosttest::Upload(SP7_V3_DEVICES_INFO, Params({{"uploadcapath", ca.c_str()}}),
                               server.BaseUrl(), file.c_str())
                  .rc,
              0)
        << "the plain GET of an upload trusts it too";
    // The same certificate file as in the successful upload, given under the other name, so only
    // the parameter's name can make the difference.
    EXPECT_EQ(hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD, Params({{"capath", ca.c_str()}}),
                               server.BaseUrl(), file.c_str())
                  .rc,
              CURLE_PEER_FAILED_VERIFICATION);
    // With no trust given the server is refused, which shows that the first upload succeeded
    // because of "uploadcapath" and not because verification was off.
    EXPECT_EQ(
        hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD, CApiParam(), server.BaseUrl(), file.c_str())
            .rc,
        CURLE_PEER_FAILED_VERIFICATION);
    // A request does not read it.
    EXPECT_EQ(hosttest::Request(SP7_V3_DEVICES_INFO, Params({{"uploadcapath", ca.c_str()}}),
                                server.BaseUrl())
                  .rc,
              RC_CERT_ERROR);
}

} // namespace
