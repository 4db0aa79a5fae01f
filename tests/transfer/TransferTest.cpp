// The transport with settings of its own: the exact request heads through the trace, time-outs,
// the response limit and the dispatcher's argument checks.
#include "ServerSuite.h"
#include "testsupport/DnsResponder.h"
#include "testsupport/FaultServer.h"
#include "testsupport/StuckListener.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"
#include "call/CallRecord.h"
#include "runtime/HttpTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using dataaccess::HttpTransport;
using dataaccess::TransportSettings;
using testsupport::TestServer;

// Holds the body as a copy, so that the buffer from the transport is already released when a test
// looks at it.
struct Dispatched {
    RESULTCODE rc;
    std::string body;
};

// A request as the entry composes it: the "url" text after "?" for the classes that send it in
// the URL.
struct Request {
    std::string url;
    std::string text;
    std::string header;
    std::string contentType;
    std::string dns;
    dataaccess::Call call;
    char* out = nullptr;
    int len = -1;

    Request(const std::string& base, int methodClass, const char* urlText,
            const char* headerText = "", const char* contentTypeLine = "",
            const char* dnsServers = "")
        : url(base), text(urlText), header(headerText), contentType(contentTypeLine),
          dns(dnsServers) {
        const bool query = methodClass == 0 || methodClass == 3 || methodClass == 4;
        call.url = query && !text.empty() ? url + "?" + text : url;
        call.methodClass = methodClass;
        call.text = &text;
        call.header = &header;
        call.contentType = &contentType;
        call.dnsServers = &dns;
        call.response = &out;
        call.responseLen = &len;
    }
    ~Request() { ReleaseData(out); }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
};

Dispatched Dispatch(HttpTransport& transport, const std::string& url, int methodClass,
                    const char* urlText, const char* header = "", const char* contentType = "") {
    Request request(url, methodClass, urlText, header, contentType);
    const RESULTCODE rc = transport.DispatchRequest(request.call);
    return {rc, request.out != nullptr
                    ? std::string(request.out, static_cast<std::size_t>(request.len))
                    : ""};
}

// Runs the call with standard output captured and returns what the trace printed.
template <typename Call> std::string Traced(Call call) {
    // Text still waiting in the stdio buffer would otherwise end up in the capture. The second
    // flush brings the trace out before the capture is read. GoogleTest allows one capture of
    // standard output at a time, so calls of this helper must not be nested.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    call();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The request head as it went out: the text of the "[HEADER_OUT]" trace line.
std::string RequestHead(const std::string& trace) {
    const std::string tag = "[HEADER_OUT]";
    const std::size_t at = trace.find(tag);
    if (at == std::string::npos) {
        return "";
    }
    // The head includes its closing blank line. With the 12-character tag at 100 and the blank
    // line found at 150, the text starts at 112 and is 150 + 4 - 100 - 12 = 42 long, ending at
    // 154. Without a blank line, the rest of the trace is returned. Only the first request in the
    // trace is looked at.
    const std::size_t end = trace.find("\r\n\r\n", at);
    return trace.substr(at + tag.size(),
                        end == std::string::npos ? end : end + 4 - at - tag.size());
}

class TransferTest : public ServerSuite {
protected:
    // The path is given without a leading slash, as the base URL ends with one: "p" arrives as
    // "/p".
    static std::string Url(const std::string& path) { return server_->BaseUrl() + path; }
    // The port is part of the line and belongs to the running server, so it cannot be a fixed text
    // in the tables.
    static std::string HostLine() {
        return "Host: 127.0.0.1:" + std::to_string(server_->Port()) + "\r\n";
    }
};

TEST_F(TransferTest, RequestHeadsAreExactOnTheWire) {
    // Trace on, 30 seconds for a call, and a response limit too high to matter here.
    HttpTransport transport(TransportSettings{true, 30, INT32_MAX});
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    struct Case {
        int methodClass;
        const char* header;
        const char* contentType;
        const char* urlText;
        std::string head; // after the Host line
    };
    // "&" separates header lines. In classes 3 and 4 any header text, even a lone "&" that yields
    // no line, brings a zero length and the form type with it, while an empty text brings neither.
    // Blanks around a header are kept, and a content type of the caller's replaces the form type.
    // The order of the lines and the blank after "Content-Length:" differ between classes and are
    // compared exactly.
    const std::vector<Case> cases = {
        {0, "X-A: 1&X-B: 2", "", "q=1", "Accept: */*\r\nX-A: 1\r\nX-B: 2\r\n\r\n"},
        {3, "X-A: 1", "", "", "Accept: */*\r\nX-A: 1\r\nContent-Length:0\r\n" + form + "\r\n"},
        {4, "&", "", "", "Accept: */*\r\nContent-Length:0\r\n" + form + "\r\n"},
        {4, "", "", "", "Accept: */*\r\n\r\n"},
        {6, "X-A: 1", "", "abc", "Accept: */*\r\nX-A: 1\r\n" + form + "Content-Length: 3\r\n\r\n"},
        {1, "", "Content-Type: application/json", "{}",
         "Accept: */*\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n"},
        {5, " X-A: 1 ", "", "x",
         "Accept: */*\r\n X-A: 1 \r\nContent-Length: 1\r\n" + form + "\r\n"},
    };
    // Indexed by method class. No case uses class 2, and its empty entry keeps the later ones in
    // place.
    const char* methods[] = {"GET", "POST", "", "PUT", "DELETE", "PUT", "DELETE"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.methodClass) + " '" + c.header + "'");
        server_->Clear();
        Dispatched d{};
        const std::string trace = Traced([&] {
            d = Dispatch(transport, Url("p"), c.methodClass, c.urlText, c.header, c.contentType);
        });
        // Checked after the capture has ended, because a failure message printed during it would
        // land in the trace.
        EXPECT_EQ(d.rc, RC_OK);
        // Classes 0, 3 and 4 carry the text in the query, the others in the body. Class 0 with
        // "q=1" asks for "/p?q=1", and an empty text adds no question mark.
        const std::string target =
            (c.methodClass == 0 || c.methodClass == 3 || c.methodClass == 4) && *c.urlText != '\0'
                ? std::string("/p?") + c.urlText
                : "/p";
        EXPECT_EQ(RequestHead(trace), std::string(methods[c.methodClass]) + " " + target +
                                          " HTTP/1.1\r\n" + HostLine() + c.head);
        EXPECT_NE(trace.find("[HEADER_IN]HTTP/1.1 200"), std::string::npos);
        EXPECT_NE(trace.find("[DATA_IN]" + d.body + "\n"), std::string::npos);
    }
}

TEST_F(TransferTest, TraceOnlyWhenEnabled) {
    HttpTransport quiet;
    EXPECT_FALSE(quiet.traceEnabled);
    const std::string trace =
        Traced([&] { EXPECT_EQ(Dispatch(quiet, Url("p"), 1, "a").rc, RC_OK); });
    EXPECT_EQ(trace, "");
}

TEST_F(TransferTest, ClassesWithoutRoutineArePosts) {
    HttpTransport transport;
    // Values above the known classes and below zero, down to the smallest int. That one is written
    // as a subtraction because 2147483648 does not fit in an int, so negating it would give a
    // wider type.
    for (int methodClass : {7, 100, -1, -2147483647 - 1}) {
        server_->Clear();
        EXPECT_EQ(Dispatch(transport, Url("p"), methodClass, "body").rc, RC_OK);
        EXPECT_EQ(server_->LastRequest().method, "POST") << methodClass;
        EXPECT_EQ(server_->LastRequest().target, "/p") << methodClass;
        EXPECT_EQ(server_->LastRequest().body, "body") << methodClass;
    }
}

TEST_F(TransferTest, WholeTransferTimeOut) {
    // One second for the whole call: delay/3000 outlasts it for a GET and a POST alike, and
    // delay/10 fits. The last call also shows that the transport still works after two time-outs.
    HttpTransport transport(TransportSettings{false, 1, INT32_MAX});
    EXPECT_EQ(Dispatch(transport, Url("delay/3000/p"), 0, "").rc, RC_REQUEST_FAILED);
    EXPECT_EQ(Dispatch(transport, Url("delay/3000/p"), 1, "x").rc, RC_REQUEST_FAILED);
    EXPECT_EQ(Dispatch(transport, Url("delay/10/p"), 1, "x").rc, RC_OK);
}

TEST_F(TransferTest, SilentDnsServersEndTheCallWithinTheConnectTimeOut) {
    TransportSettings settings;
    settings.connectTimeoutSeconds = 1;
    HttpTransport transport(settings);
    testsupport::DnsResponder dns(
        testsupport::DnsOptions{{{"api.service.example", {"127.0.0.1"}}}});
    dns.SetMode(testsupport::DnsMode::Silent);
    const std::string url = "http://api.service.example:" + std::to_string(server_->Port()) + "/p";
    const auto begun = std::chrono::steady_clock::now();
    Request request(url, 0, "", "", "", dns.ServerList().c_str());
    const RESULTCODE rc = transport.DispatchRequest(request.call);
    const auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_EQ(rc, RC_REQUEST_FAILED);
    EXPECT_GE(dns.QueryCount(), 1u);
    // Bounded by the one-second connect time-out, not by a resolver's own retries.
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(server_->RequestCount(), 0u);
}

// DNS servers that answer late leave less time for the rest of the call: a request ends at its
// whole-call bound, a form post at its connect bound, both counted from the start of the call,
// and the call's details count the look-up in.
TEST_F(TransferTest, SlowDnsServersCountInsideTheCallsBounds) {
    TransportSettings settings;
    settings.timeoutSeconds = 2;
    settings.connectTimeoutSeconds = 2;
    HttpTransport transport(settings);
    testsupport::DnsOptions options{{{"api.service.example", {"127.0.0.1"}}}};
    options.delayMs = 1500;
    testsupport::DnsResponder dns(options);
    testsupport::FaultServer silent(testsupport::Script{{testsupport::Step::Sleep(10000)}});
    testsupport::StuckListener stuck;
    struct Case {
        const char* what;
        int methodClass;
        std::uint16_t port;
    };
    for (const Case& c : {Case{"request to a silent server", 0, silent.Port()},
                          Case{"form post that cannot connect", 2, stuck.Port()}}) {
        SCOPED_TRACE(c.what);
        const std::string url = "http://api.service.example:" + std::to_string(c.port) + "/p";
        const auto begun = std::chrono::steady_clock::now();
        Request request(url, c.methodClass, "a=1", "", "", dns.ServerList().c_str());
        const RESULTCODE rc = transport.DispatchRequest(request.call);
        const long long tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - begun)
                                     .count();
        DataAccessCallInfo info{};
        dataaccess::ReadCallRecord(info);
        EXPECT_EQ(rc, RC_REQUEST_FAILED);
        EXPECT_EQ(info.curlCode, CURLE_OPERATION_TIMEDOUT) << info.errorText;
        // 2 s from the start, with a margin; the look-up's 1.5 s and a fresh 2 s would be 3.5 s.
        EXPECT_LT(tookMs, 3000);
        EXPECT_GE(info.nameLookupMicros, 1400000);
        EXPECT_GE(info.totalMicros, 1900000);
        EXPECT_LT(info.totalMicros, 3000000);
    }
}

// Below the dispatcher's refusal, libcurl itself is limited to http and https: a transfer of
// another scheme fails before it connects anywhere or reads anything.
TEST_F(TransferTest, TransfersAreLimitedToHttpAndHttps) {
    HttpTransport transport;
    testsupport::FaultServer service(testsupport::Script{
        {testsupport::Step::Send("+OK\r\n"), testsupport::Step::Close()}, false});
    const std::string port = std::to_string(service.Port());
    const std::string file = testsupport::WriteTempFile("limited.bin", "bytes");
    const std::string urls[] = {"file:///etc/hostname",
                                "FILE:///etc/hostname",
                                "gopher://127.0.0.1:" + port + "/_x",
                                "dict://127.0.0.1:" + port + "/d:x",
                                "ftp://127.0.0.1:" + port + "/",
                                "ftp.localhost:" + port + "/"};
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        dataaccess::Call call;
        call.url = url;
        dataaccess::ResponseBody get(INT32_MAX);
        EXPECT_EQ(transport.HttpGet(call, get), CURLE_UNSUPPORTED_PROTOCOL);
        EXPECT_EQ(get.size, 0u);
        const std::string formText = "a=1";
        call.text = &formText;
        dataaccess::ResponseBody form(INT32_MAX);
        EXPECT_EQ(transport.HttpPostForm(call, form), CURLE_UNSUPPORTED_PROTOCOL);
        if (url.rfind("ftp.", 0) == 0) {
            continue; // an upload without scheme goes to https
        }
        dataaccess::Call upload;
        upload.url = url;
        upload.upload = true;
        upload.filePath = file.c_str();
        dataaccess::ResponseBody uploaded(INT32_MAX);
        EXPECT_EQ(transport.HttpUploadFile(upload, uploaded), CURLE_UNSUPPORTED_PROTOCOL);
        EXPECT_EQ(uploaded.size, 0u);
    }
    EXPECT_EQ(service.ConnectionCount(), 0u);
}

// A "domainip" lookup that outlasts what the transport's own bounds leave it ends the call as a
// time-out, the lookup named.
TEST_F(TransferTest, DomainIpLookupsEndedByTheBoundsAreTimeOuts) {
    TransportSettings settings;
    settings.connectTimeoutSeconds = 1;
    HttpTransport transport(settings);
    testsupport::DnsOptions options{{{"api.service.example", {"127.0.0.1"}}}};
    options.delayMs = 3000;
    testsupport::DnsResponder late(options);
    testsupport::DnsResponder silent(options);
    silent.SetMode(testsupport::DnsMode::Silent);
    const std::string url = "http://api.service.example:" + std::to_string(server_->Port()) + "/p";
    for (const testsupport::DnsResponder* dns : {&late, &silent}) {
        for (const int methodClass : {0, 1, 2}) {
            SCOPED_TRACE(methodClass);
            const auto begun = std::chrono::steady_clock::now();
            Request request(url, methodClass, "a=1", "", "", dns->ServerList().c_str());
            const RESULTCODE rc = transport.DispatchRequest(request.call);
            const auto took = std::chrono::steady_clock::now() - begun;
            DataAccessCallInfo info{};
            dataaccess::ReadCallRecord(info);
            EXPECT_EQ(rc, RC_REQUEST_FAILED);
            EXPECT_EQ(info.curlCode, CURLE_OPERATION_TIMEDOUT) << info.errorText;
            EXPECT_NE(std::string(info.errorText).find("api.service.example"), std::string::npos)
                << info.errorText;
            EXPECT_NE(std::string(info.errorText).find("under way"), std::string::npos);
            EXPECT_GE(took, std::chrono::milliseconds(900));
            EXPECT_LT(took, std::chrono::milliseconds(2500));
        }
    }
    EXPECT_EQ(server_->RequestCount(), 0u);
}

TEST_F(TransferTest, EnvironmentVariableTurnsKeptConnectionsOff) {
    struct Case {
        const char* value; // null: unset
        bool keeps;
    };
    // Unset, empty and "0" keep connections; other values turn that off, so "yes" works as well as
    // "1".
    const Case cases[] = {{nullptr, true}, {"", true}, {"0", true}, {"1", false}, {"yes", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
        if (c.value != nullptr) {
            setenv("DATAACCESS_NO_CONNECTION_REUSE", c.value, 1);
        } else {
            unsetenv("DATAACCESS_NO_CONNECTION_REUSE");
        }
        // Built after the variable is set, and anew for each case, because the transport works
        // with the settings it is given here.
        HttpTransport transport(dataaccess::ProcessSettings());
        // The server outlives the cases and its count keeps growing, so only the difference
        // belongs to this one: one connection for three requests when kept, three when not.
        const std::size_t before = server_->ConnectionCount();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Dispatch(transport, Url("p"), 0, "").rc, RC_OK);
        }
        EXPECT_EQ(server_->ConnectionCount() - before, c.keeps ? 1u : 3u);
    }
    // The environment belongs to the whole process, so the last case's "yes" would otherwise reach
    // later tests.
    unsetenv("DATAACCESS_NO_CONNECTION_REUSE");
}

TEST_F(TransferTest, ResponseLimitKeepsTheBytesThatFit) {
    HttpTransport transport(TransportSettings{false, 30, 1000});
    // 5000 bytes against a limit of 1000: the call fails, yet the caller still gets a body. The
    // pattern check proves that it is the first 1000 bytes, without a gap.
    const Dispatched over = Dispatch(transport, Url("big/5000/p"), 0, "");
    EXPECT_EQ(over.rc, RC_REQUEST_FAILED);
    ASSERT_EQ(over.body.size(), 1000u);
    for (std::size_t i = 0; i < over.body.size(); ++i) {
        ASSERT_EQ(static_cast<unsigned char>(over.body[i]), testsupport::PatternByte(i)) << i;
    }
    // The limit is inclusive: a body of exactly 1000 bytes succeeds.
    const Dispatched exact = Dispatch(transport, Url("big/1000/p"), 0, "");
    EXPECT_EQ(exact.rc, RC_OK);
    EXPECT_EQ(exact.body.size(), 1000u);
}

// The entry reads and checks the call (ReadCall); a call whose keys were not given holds empty
// texts and no optional ones, and the dispatcher sends it as it stands.
TEST_F(TransferTest, DispatcherSendsACallWithoutKeys) {
    HttpTransport transport;
    char* out = nullptr;
    int len = -7;
    dataaccess::Call call;
    call.url = Url("p");
    call.response = &out;
    call.responseLen = &len;
    server_->Clear();
    EXPECT_EQ(transport.DispatchRequest(call), RC_OK);
    EXPECT_EQ(server_->LastRequest().method, "GET");
    EXPECT_EQ(server_->LastRequest().target, "/p");
    EXPECT_GE(len, 0);
    ReleaseData(out);
}

} // namespace
