// Servers that stall, against a transport with a 1 s time-out and a 1 s stall bound: every
// request ends with RC_REQUEST_FAILED once the time-out has passed, holding exactly the body
// bytes that arrived before the stall. Form posts carry no time-out (they may send a large
// file) but the stall bound: one that stands still ends once nothing moved for a second, one
// that trickles runs until the server is done.
#include "testsupport/FaultServer.h"
#include "testsupport/StuckListener.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"
#include "runtime/HttpTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using dataaccess::HttpTransport;
using dataaccess::TransportSettings;
using testsupport::FaultServer;
using testsupport::Script;
using testsupport::Step;
using Clock = std::chrono::steady_clock;

constexpr int kTimeoutSeconds = 1;
// The servers stall this long, so a call that returns before it was ended by its time-out.
constexpr int kStallMs = 10000;
// The time-out plus a margin for a loaded machine; still short of the stall.
constexpr long long kBoundMs = kTimeoutSeconds * 1000 + 2000;
// libcurl judges the speed over its last five seconds: a form post whose request went out just
// before the stall is ended that much later than the stall bound.
constexpr long long kFormBoundMs = kTimeoutSeconds * 1000 + 5000 + 2500;

const std::string kBody = testsupport::PatternBytes(200); // more than the trickle sends
const std::string kFirst40 = kBody.substr(0, 40);
const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n";

// The head, then one body byte every 100 ms: never idle for long, never done in time.
Script Trickle() {
    Script script{{Step::Send(kHead)}};
    for (std::size_t i = 0; i < kStallMs / 100; ++i) {
        script.steps.push_back(Step::Send(kBody.substr(i, 1)));
        script.steps.push_back(Step::Sleep(100));
    }
    return script;
}

struct Stall {
    const char* name;
    Script script;
    bool tls;         // the client speaks HTTPS to the stalling server
    std::string body; // exactly what arrived; for the trickle a prefix of kBody
    bool prefixOnly;
};

struct Result {
    RESULTCODE rc = RC_INVALID_ARG;
    std::string body;
    long long elapsedMs = 0;
    std::size_t sent = 0; // body bytes the server wrote
};

TEST(Stalls, EveryMethodClassEndsAtTheTimeOut) {
    const std::string ca =
        testsupport::WriteTempFile("ca.pem", testsupport::GetTestPki().caCertPem);
    const std::vector<Stall> stalls = {
        {"no reply", {{Step::Sleep(kStallMs)}}, false, "", false},
        {"status line only",
         {{Step::Send("HTTP/1.1 200 OK\r\n"), Step::Sleep(kStallMs)}},
         false,
         "",
         false},
        {"head only", {{Step::Send(kHead), Step::Sleep(kStallMs)}}, false, "", false},
        {"mid-body",
         {{Step::Send(kHead + kFirst40), Step::Sleep(kStallMs)}},
         false,
         kFirst40,
         false},
        {"mid-chunk",
         {{Step::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n" + kFirst40),
           Step::Sleep(kStallMs)}},
         false,
         kFirst40,
         false},
        {"trickling body", Trickle(), false, "", true},
        {"TLS handshake never answered", {{Step::Sleep(kStallMs)}, false}, true, "", false},
    };
    constexpr int kClasses = 7;
    TransportSettings settings;
    settings.timeoutSeconds = kTimeoutSeconds;
    settings.stallSeconds = kTimeoutSeconds;
    settings.connectTimeoutSeconds = kTimeoutSeconds;
    HttpTransport transport(settings);

    // Every case and class at once, each against its own server, so the suite waits for one
    // time-out rather than for all of them.
    std::vector<std::unique_ptr<FaultServer>> servers;
    std::vector<Result> results(stalls.size() * kClasses);
    std::vector<std::thread> calls;
    for (std::size_t s = 0; s < stalls.size(); ++s) {
        for (int methodClass = 0; methodClass < kClasses; ++methodClass) {
            servers.push_back(std::make_unique<FaultServer>(stalls[s].script));
            const std::string url =
                (stalls[s].tls ? "https://" : "http://") + servers.back()->HostPort() + "/p";
            Result& result = results[s * kClasses + static_cast<std::size_t>(methodClass)];
            calls.emplace_back([&transport, &result, &ca, url, methodClass] {
                const Clock::time_point start = Clock::now();
                char* out = nullptr;
                int length = -1;
                const std::string text = "a=1";
                dataaccess::Call call;
                const bool query = methodClass == 0 || methodClass == 3 || methodClass == 4;
                call.url = query ? url + "?" + text : url;
                call.methodClass = methodClass;
                call.text = &text;
                call.caBundle = ca.c_str();
                call.response = &out;
                call.responseLen = &length;
                result.rc = transport.DispatchRequest(call);
                result.elapsedMs =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                        .count();
                if (out != nullptr && length >= 0) {
                    result.body.assign(out, static_cast<std::size_t>(length));
                }
                ReleaseData(out);
            });
        }
    }
    for (std::thread& call : calls) {
        call.join();
    }
    for (std::size_t s = 0; s < stalls.size(); ++s) {
        for (int methodClass = 0; methodClass < kClasses; ++methodClass) {
            SCOPED_TRACE(std::string(stalls[s].name) + ", method class " +
                         std::to_string(methodClass));
            const Result& r = results[s * kClasses + static_cast<std::size_t>(methodClass)];
            EXPECT_EQ(r.rc, RC_REQUEST_FAILED);
            if (methodClass == 2 && stalls[s].prefixOnly) {
                EXPECT_GE(r.elapsedMs, kStallMs - 100) << "a form post that moves is not cut";
            } else if (methodClass == 2) {
                EXPECT_LT(r.elapsedMs, kFormBoundMs) << "ended by the stall bound";
            } else {
                EXPECT_LT(r.elapsedMs, kBoundMs) << "ended by the time-out, not by the server";
                EXPECT_GE(r.elapsedMs, kTimeoutSeconds * 1000 - 100);
            }
            if (stalls[s].prefixOnly) {
                EXPECT_LT(r.body.size(), kBody.size());
                EXPECT_TRUE(r.body == kBody.substr(0, r.body.size()));
            } else {
                EXPECT_TRUE(r.body == stalls[s].body) << r.body.size() << " bytes";
            }
        }
    }
}

} // namespace

namespace {

int Upload(HttpTransport& transport, const std::string& url, const std::string& file) {
    char* out = nullptr;
    int length = -1;
    dataaccess::Call call;
    call.url = url;
    call.methodClass = 1;
    call.upload = true;
    call.filePath = file.c_str();
    call.response = &out;
    call.responseLen = &length;
    const int rc = transport.DispatchUpload(call);
    ReleaseData(out);
    return rc;
}

// Uploads have no whole-transfer time-out but the connect time-out and the stall bound: one
// that stands still ends with 28, one that moves slowly or waits for a late reply is not cut.
TEST(Stalls, UploadsEndWhenNothingMovesAndOnlyThen) {
    TransportSettings settings;
    settings.timeoutSeconds = 1;
    settings.stallSeconds = 1;
    settings.connectTimeoutSeconds = 1;
    HttpTransport transport(settings);
    const std::string file =
        testsupport::WriteTempFile("stall-upload.bin", std::string(64 * 1024, 'u'));
    testsupport::StuckListener connecting;
    FaultServer silent(Script{{Step::ReadBody(), Step::Sleep(kStallMs)}});
    // Answers two seconds after the last byte: longer than the time-out of requests.
    FaultServer late(Script{{Step::ReadBody(), Step::Sleep(2000),
                             Step::Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")}});
    testsupport::ServerOptions slowOptions;
    slowOptions.readBytesPerSecond = 16 * 1024; // about four seconds for the file
    testsupport::TestServer slow(slowOptions);
    struct Case {
        const char* what;
        std::string url;
        int rc;
        long long atLeastMs;
        long long atMostMs;
    };
    const Case cases[] = {
        {"connect never completes", connecting.BaseUrl() + "u", CURLE_OPERATION_TIMEDOUT, 900,
         3000},
        {"server never answers", silent.BaseUrl() + "u", CURLE_OPERATION_TIMEDOUT, 900,
         kStallMs - 500},
        {"late answer", late.BaseUrl() + "u", CURLE_OK, 1900, kStallMs},
        {"slow reader", slow.BaseUrl() + "u", CURLE_OK, 2000, kStallMs * 2},
    };
    std::vector<int> results(std::size(cases), -1);
    std::vector<long long> elapsed(std::size(cases), 0);
    std::vector<std::thread> calls;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        calls.emplace_back([&, i] {
            const Clock::time_point start = Clock::now();
            results[i] = Upload(transport, cases[i].url, file);
            elapsed[i] =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        });
    }
    for (std::thread& call : calls) {
        call.join();
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(results[i], cases[i].rc);
        EXPECT_GE(elapsed[i], cases[i].atLeastMs);
        EXPECT_LT(elapsed[i], cases[i].atMostMs);
    }
}

} // namespace
