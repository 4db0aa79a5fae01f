// A pooled handle keeps the options of the kind of call it served, and a call of another kind on
// the same origin starts from libcurl's defaults: whatever ran before on the handle, every
// request carries exactly its own method, body, header lines and bounds.
#include "host/HostCalls.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using hosttest::Params;
using hosttest::Request;
using testsupport::RecordedRequest;
using testsupport::TestServer;

bool HasHeader(const RecordedRequest& request, const std::string& name, const std::string& value) {
    return std::any_of(request.headers.begin(), request.headers.end(), [&](const auto& header) {
        return header.first == name && header.second == value;
    });
}

std::atomic<int> g_traceLines{0};
void CountTrace(const char*, int, void*) {
    g_traceLines.fetch_add(1);
}

TEST(KeptOptions, NoOptionLeaksBetweenCallKindsOnOneOrigin) {
    TestServer server;
    const std::string base = server.BaseUrl();
    struct Step {
        const char* what;
        int action;
        CApiParam param;
        const char* prefix; // before the action's path
        const char* method;
        const char* body;
        const char* present; // a header line "Name: value" the request carries, or ""
        const char* absent;  // a header name whose line it must not carry, or ""
        bool traced = false; // a trace hook is set for this call
    };
    const Step steps[] = {
        {"a POST with its header and content type", SP7_API_USER_LOGIN,
         Params({{"url", "a=1"},
                 {"header", "X-One: 1"},
                 {"contentType", "Content-Type: application/json"}}),
         "", "POST", "a=1", "X-One: 1", ""},
        {"a GET after it", SP7_V3_DEVICES_INFO, Params({{"url", "q=2"}}), "", "GET", "", "",
         "X-One"},
        {"a POST of its own", SP7_API_USER_LOGIN, Params({{"url", "b=2"}, {"header", "X-Two: 2"}}),
         "", "POST", "b=2", "X-Two: 2", "X-One"},
        {"the same kind again, without header", SP7_API_USER_LOGIN, Params({{"url", "c=3"}}), "",
         "POST", "c=3", "Content-Type: application/x-www-form-urlencoded", "X-Two"},
        {"a PUT", SP7_V3_DEVICES_51, Params({{"url", "p=1"}, {"pathparam", "dev-9"}}), "", "PUT",
         "", "", "X-Two"},
        {"a DELETE with a body", SP7_V3_USERS_LOGOUT_V2, Params({{"url", "tok=1"}}), "", "DELETE",
         "tok=1", "", ""},
        {"a GET after the DELETE", SP7_V3_DEVICES_INFO, Params({{"url", "q=3"}}), "", "GET", "", "",
         "Content-Type"},
        {"a form post", SP7_API_DEVICE_PRESET_SET, Params({{"url", "name=x"}}), "", "POST", nullptr,
         "", ""},
        {"a GET after the form post", SP7_V3_DEVICES_INFO, Params({{"url", "q=4"}}), "", "GET", "",
         "", "Content-Type"},
        {"a GET bounded to 400 ms", SP7_V3_DEVICES_INFO, Params({{"timeoutMs", "400"}}),
         "delay/20/", "GET", "", "", ""},
        {"a GET without a bound of its own outlasts it", SP7_V3_DEVICES_INFO, CApiParam(),
         "delay/900/", "GET", "", "", ""},
        {"a GET traced", SP7_V3_DEVICES_INFO, Params({{"url", "t=1"}}), "", "GET", "", "", "",
         true},
        {"a GET no longer traced", SP7_V3_DEVICES_INFO, Params({{"url", "t=2"}}), "", "GET", "", "",
         ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(SetTraceCallBack(s.traced ? CountTrace : nullptr, nullptr), RC_OK);
        g_traceLines = 0;
        server.Clear();
        const hosttest::Outcome out = Request(s.action, s.param, base + s.prefix);
        ASSERT_EQ(out.rc, RC_OK);
        const RecordedRequest r = server.LastRequest();
        EXPECT_EQ(r.method, s.method);
        if (s.body != nullptr) {
            EXPECT_EQ(r.body, s.body);
        }
        if (*s.present != '\0') {
            const std::string line = s.present;
            const std::size_t colon = line.find(": ");
            EXPECT_TRUE(HasHeader(r, line.substr(0, colon), line.substr(colon + 2))) << line;
        }
        if (*s.absent != '\0') {
            const bool found = std::any_of(r.headers.begin(), r.headers.end(),
                                           [&](const auto& h) { return h.first == s.absent; });
            EXPECT_FALSE(found) << s.absent;
        }
        EXPECT_EQ(g_traceLines.load() > 0, s.traced);
    }
    ASSERT_EQ(SetTraceCallBack(nullptr, nullptr), RC_OK);
    EXPECT_EQ(server.ConnectionCount(), 1u) << "every call rode the first one's connection";
    // A bound of its own holds on a handle that keeps the options of an unbounded call.
    EXPECT_EQ(Request(SP7_V3_DEVICES_INFO, Params({{"timeoutMs", "300"}}), base + "delay/1500/").rc,
              RC_REQUEST_FAILED);
}

// A kept handle holds the parsed URL of its last call: each call still goes to exactly its own
// URL, whether it repeats the handle's last one, differs from it, or follows a redirect the call
// before it followed.
TEST(KeptOptions, EveryCallGoesToItsOwnUrl) {
    TestServer server;
    const std::string base = server.BaseUrl();
    struct Step {
        const char* prefix; // before the action's path
        const char* query;
        std::vector<std::string> targets; // the requests the server sees, in order
    };
    const std::string path = "/v3/devices/info?";
    const Step steps[] = {
        {"", "q=1", {path + "q=1"}},
        {"", "q=1", {path + "q=1"}},
        {"", "q=2", {path + "q=2"}},
        {"", "q=1", {path + "q=1"}},
        {"redirect/302/", "q=3", {"/redirect/302" + path + "q=3", path + "q=3"}},
        // The same URL again, after the handle followed its redirect: it starts from the URL.
        {"redirect/302/", "q=3", {"/redirect/302" + path + "q=3", path + "q=3"}},
        {"", "q=3", {path + "q=3"}},
        {"status/201/", "q=%20x", {"/status/201" + path + "q=%20x"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.prefix) + s.query);
        server.Clear();
        const hosttest::Outcome out =
            Request(SP7_V3_DEVICES_INFO, Params({{"url", s.query}}), base + s.prefix);
        ASSERT_EQ(out.rc, RC_OK);
        std::vector<std::string> targets;
        for (const RecordedRequest& r : server.Requests()) {
            targets.push_back(r.target);
        }
        EXPECT_EQ(targets, s.targets);
    }
    EXPECT_EQ(server.ConnectionCount(), 1u);

    // A URL the parser refuses reaches libcurl as it is, and fails as libcurl fails it; the
    // handle's next call goes where it should.
    EXPECT_EQ(Request(SP7_V3_DEVICES_INFO, Params({{"url", "q=a b"}}), base).rc, RC_REQUEST_FAILED);
    EXPECT_EQ(hosttest::LastCall().curlCode, 3) << "libcurl's CURLE_URL_MALFORMAT";
    server.Clear();
    ASSERT_EQ(Request(SP7_V3_DEVICES_INFO, Params({{"url", "q=4"}}), base).rc, RC_OK);
    EXPECT_EQ(server.LastRequest().target, path + "q=4");
    // An upper-case scheme is a web scheme too.
    std::string upper = base;
    upper.replace(0, 4, "HTTP");
    server.Clear();
    ASSERT_EQ(Request(SP7_V3_DEVICES_INFO, Params({{"url", "q=5"}}), upper).rc, RC_OK);
    EXPECT_EQ(server.LastRequest().target, path + "q=5");
}

// Two calls of one kind ride one kept handle, the parameter set of the first destroyed before the
// second: the second carries exactly its own body and header lines, and nothing of the first's
// set is read (under AddressSanitizer a read would be a use after free).
TEST(KeptOptions, ParameterSetDestroyedBetweenCallsOfOneKind) {
    TestServer plain;
    TestServer tls({true, {}, {}, 0});
    const std::string ca =
        testsupport::WriteTempFile("kept-options-ca.pem", testsupport::GetTestPki().caCertPem);
    // Texts longer than a string keeps in place, so that they live on the heap of their set.
    const auto text = [](const std::string& what, int call) {
        return what + std::to_string(call) + std::string(40, 'x');
    };
    struct Case {
        const char* what;
        int action;
        const char* method;
        bool body;    // the "url" text is the request's body (otherwise its query)
        bool headers; // a "header" and "headerlines" line each
        bool https;
        const char* extraKey; // another key of the kind, or ""
        const char* extraValue;
    };
    const Case cases[] = {
        {"a POST with a body", SP7_API_USER_LOGIN, "POST", true, true, false, "contentType",
         "Content-Type: application/json"},
        {"a PUT with a body", SP7_V3_VARLOPRO_MEMBER_116, "PUT", true, true, false, "", ""},
        {"a DELETE with a body", SP7_V3_USERS_LOGOUT_V2, "DELETE", true, true, false, "", ""},
        {"a GET with header lines", SP7_V3_DEVICES_INFO, "GET", false, true, false, "", ""},
        {"a GET, compressed", SP7_V3_DEVICES_INFO, "GET", false, false, false, "compressed", "1"},
        {"a POST over HTTPS with the host's bundle", SP7_API_USER_LOGIN, "POST", true, true, true,
         "capath", ca.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestServer& server = c.https ? tls : plain;
        std::size_t connections = 0; // after the first call
        for (int call = 1; call <= 2; ++call) {
            auto param = std::make_unique<CApiParam>();
            param->AddParam("url", text(c.body ? "body" : "q=", call).c_str());
            if (c.headers) {
                param->AddParam("header", ("X-Header: " + text("h", call)).c_str());
                param->AddParam("headerlines", ("X-Lines: " + text("l", call)).c_str());
            }
            if (*c.extraKey != '\0') {
                param->AddParam(c.extraKey, c.extraValue);
            }
            server.Clear();
            const hosttest::Outcome out = Request(c.action, *param, server.BaseUrl());
            param.reset(); // before anything else happens on the handle
            ASSERT_EQ(out.rc, RC_OK);
            if (call == 1) {
                connections = server.ConnectionCount();
            }
            const RecordedRequest r = server.LastRequest();
            EXPECT_EQ(r.method, c.method);
            EXPECT_EQ(r.body, c.body ? text("body", call) : "");
            if (!c.body) {
                EXPECT_NE(r.target.find(text("q=", call)), std::string::npos) << r.target;
            }
            if (c.headers) {
                EXPECT_TRUE(HasHeader(r, "X-Header", text("h", call)));
                EXPECT_TRUE(HasHeader(r, "X-Lines", text("l", call)));
            }
            const std::string other = std::to_string(3 - call) + std::string(40, 'x');
            for (const auto& header : r.headers) {
                EXPECT_EQ(header.second.find(other), std::string::npos) << header.first;
            }
        }
        EXPECT_EQ(server.ConnectionCount(), connections) << "the second rode the first's";
    }
}

} // namespace
