// Where a call may go and what reaches it, through the shared library: base addresses of other
// schemes than http and https (the local file system, raw TCP services) are refused before
// anything is sent, and credentials spelled with blanks around their name stay with the host
// they were meant for when a redirect leads elsewhere.
#include "host/HostCalls.h"
#include "testsupport/FaultServer.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

using hosttest::LastCall;
using hosttest::Outcome;
using hosttest::Params;
using testsupport::FaultServer;
using testsupport::RecordedRequest;
using testsupport::Script;
using testsupport::ServerOptions;
using testsupport::Step;
using testsupport::TestServer;

constexpr int kNoPathAction = 9999; // a GET of the base address alone

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A service that would answer anything sent to it at once: it must never see a connection.
Script Chatty() {
    return Script{{Step::Send("+OK ready\r\n"), Step::Sleep(200), Step::Close()}, false};
}

TEST(HostileSchemes, OtherSchemesAreRefusedBeforeAnyTransfer) {
    FaultServer service(Chatty());
    const std::string port = std::to_string(service.Port());
    const std::string file = testsupport::WriteTempFile("scheme-upload.bin", "upload bytes");
    struct Case {
        std::string base;
        const char* pathParam; // appended after the action's path
        int action;
        std::string named; // what the details must name
        bool upload;       // SyncUpload refuses it as well
    };
    const Case cases[] = {
        {"file:///etc/hostname#", "", kNoPathAction, "\"file\"", true},
        {"FILE:///etc/passwd#", "", kNoPathAction, "\"FILE\" (file)", true},
        {"file:/etc/hostname#", "", kNoPathAction, "\"file\"", true},
        {"gopher://127.0.0.1:" + port + "/_SET%20k%20v%0d%0a", "", kNoPathAction, "\"gopher\"",
         true},
        {"GoPhEr://127.0.0.1:" + port + "/_x", "", SP7_V3_DEVICES_INFO, "\"GoPhEr\" (gopher)",
         true},
        {"dict://127.0.0.1:" + port + "/d:word", "", SP7_API_USER_LOGIN, "\"dict\"", true},
        {"ftp://127.0.0.1:" + port + "/", "", SP7_V3_DEVICES_INFO, "\"ftp\"", true},
        {"telnet://127.0.0.1:" + port, "", kNoPathAction, "\"telnet\"", true},
        {"smtp://127.0.0.1:" + port + "/", "", SP7_V3_DEVICES_INFO, "\"smtp\"", true},
        {"mqtt://127.0.0.1:" + port + "/t", "", kNoPathAction, "\"mqtt\"", true},
        {"ldap://127.0.0.1:" + port + "/", "", SP7_V3_DEVICES_INFO, "\"ldap\"", true},
        {"ws://127.0.0.1:" + port + "/", "", SP7_V3_DEVICES_INFO, "\"ws\"", true},
        // The scheme made of the base address and the "pathparam" value.
        {"file:", "//etc/hostname", kNoPathAction, "\"file\"", true},
        // No scheme: libcurl guesses ftp from the host name (uploads take https instead).
        {"ftp.localhost:" + port + "/", "", SP7_V3_DEVICES_INFO, "\"ftp\" that libcurl guesses",
         false},
        {"DICT.localhost:" + port + "/", "", kNoPathAction, "\"dict\" that libcurl guesses", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base + c.pathParam);
        const CApiParam param = Params({{"pathparam", c.pathParam}, {"url", "a=1"}});
        const Outcome request = hosttest::Request(c.action, param, c.base);
        EXPECT_EQ(request.rc, RC_INVALID_ARG);
        EXPECT_FALSE(request.gotBuffer);
        DataAccessCallInfo info = LastCall();
        EXPECT_EQ(info.curlCode, -1);
        EXPECT_TRUE(Contains(info.errorText, "the scheme " + c.named)) << info.errorText;
        EXPECT_TRUE(Contains(info.errorText, "neither http nor https")) << info.errorText;
        if (!c.upload) {
            continue;
        }
        // An upload of the case's action (a plain GET for GET actions), and the file upload
        // unless "pathparam" completes the scheme (the upload action's path would come between).
        std::vector<int> actions{c.action};
        if (*c.pathParam == '\0') {
            actions.push_back(SP7_V3_VARLOPRO_FILE_UPLOAD);
        }
        for (const int action : actions) {
            const Outcome upload = hosttest::Upload(action, param, c.base, file.c_str());
            EXPECT_EQ(upload.rc, RC_INVALID_ARG) << action;
            EXPECT_FALSE(upload.gotBuffer);
            info = LastCall();
            EXPECT_EQ(info.curlCode, -1);
            EXPECT_TRUE(Contains(info.errorText, "the scheme " + c.named)) << info.errorText;
        }
    }
    // A plain GET upload appends the "url" value to the URL as it is.
    const Outcome joined = hosttest::Upload(kNoPathAction, Params({{"url", "e:///etc/hostname"}}),
                                            "fil", file.c_str());
    EXPECT_EQ(joined.rc, RC_INVALID_ARG);
    EXPECT_TRUE(Contains(LastCall().errorText, "the scheme \"file\"")) << LastCall().errorText;
    EXPECT_EQ(service.ConnectionCount(), 0u) << "nothing reached the service";
}

TEST(HostileSchemes, HttpAndHttpsInAnySpellingAndWithoutSchemeGoAsBefore) {
    TestServer plain;
    ServerOptions tls;
    tls.tls = true;
    TestServer secure(tls);
    const std::string ca =
        testsupport::WriteTempFile("scheme-ca.pem", testsupport::GetTestPki().caCertPem);
    const std::string file = testsupport::WriteTempFile("scheme-ok.bin", "upload bytes");
    const std::string plainHost = "127.0.0.1:" + std::to_string(plain.Port()) + "/";
    const std::string secureHost = "127.0.0.1:" + std::to_string(secure.Port()) + "/";
    struct Case {
        std::string base;
        bool upload;
        const TestServer* reached;
    };
    const Case cases[] = {
        {"HTTP://" + plainHost, false, &plain},
        {"Http://" + plainHost, true, &plain},
        {"hTTpS://" + secureHost, false, &secure},
        {"HTTPS://" + secureHost, true, &secure},
        {plainHost, false, &plain},  // a request without scheme: libcurl's guess, http
        {secureHost, true, &secure}, // an upload without scheme: https
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base + (c.upload ? " upload" : " request"));
        plain.Clear();
        secure.Clear();
        const CApiParam param = Params({{"capath", ca.c_str()}, {"uploadcapath", ca.c_str()}});
        const Outcome out =
            c.upload ? hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD, param, c.base, file.c_str())
                     : hosttest::Request(SP7_V3_DEVICES_INFO, param, c.base);
        EXPECT_EQ(out.rc, RC_OK) << LastCall().errorText;
        EXPECT_EQ(c.reached->RequestCount(), 1u);
    }
}

// A server that sends every request elsewhere: /away/ to the other server, /same/ to its own
// /landed, which answers 200.
ServerOptions Redirecting(std::string away) {
    ServerOptions options;
    options.handler = [away = std::move(away)](const RecordedRequest& r) {
        testsupport::Reply reply;
        if (r.target.rfind("/landed", 0) == 0) {
            reply.body = "landed";
            return reply;
        }
        reply.status = 302;
        reply.headers = {{"Location", r.target.rfind("/same/", 0) == 0 ? "/landed" : away}};
        return reply;
    };
    return options;
}

// Every trace line, each ended by "\n".
struct Trace {
    std::mutex mutex;
    std::string all;
};
void Collect(const char* line, int length, void* userData) {
    auto* trace = static_cast<Trace*>(userData);
    const std::lock_guard<std::mutex> lock(trace->mutex);
    trace->all.append(line, static_cast<std::size_t>(length)).push_back('\n');
}

// Every header of the request whose value holds the secret.
std::vector<std::string> Carrying(const RecordedRequest& request, const std::string& secret) {
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) {
        if (Contains(value, secret) || Contains(name, secret)) {
            names.push_back(name);
        }
    }
    return names;
}

TEST(HostileRedirects, CredentialsInEverySpellingStayWithTheirHost) {
    TestServer other;
    TestServer first(Redirecting(other.BaseUrl() + "landed"));
    struct Case {
        const char* what;
        const char* key;
        int action;
        const char* line;
        const char* secret;
        const char* name; // as the first server received it
    };
    const Case cases[] = {
        {"blank before the colon", "header", SP7_V3_DEVICES_INFO, "Authorization : Bearer s3cret1",
         "s3cret1", "Authorization"},
        {"tab before the colon, lower case", "header", SP7_V3_DEVICES_INFO,
         "authorization\t: Bearer s3cret2", "s3cret2", "authorization"},
        {"cookie, blank before the colon", "header", SP7_V3_DEVICES_INFO, "Cookie : sid=s3cret3",
         "s3cret3", "Cookie"},
        {"blanks and tabs, upper case", "header", SP7_API_USER_LOGIN,
         "AUTHORIZATION \t : Basic s3cret4", "s3cret4", "AUTHORIZATION"},
        {"blank before the name", "header", SP7_V3_DEVICES_INFO, " Authorization: Bearer s3cret5",
         "s3cret5", "Authorization"},
        {"cookie, tab and no blank after the colon", "header", SP7_V3_DEVICES_INFO,
         "cOOKIE\t:sid=s3cret6", "s3cret6", "cOOKIE"},
        {"as libcurl's rule spells it", "header", SP7_V3_DEVICES_INFO,
         "Authorization: Bearer s3cret7", "s3cret7", "Authorization"},
        {"proxy credentials, blank before the colon", "header", SP7_V3_DEVICES_INFO,
         "Proxy-Authorization : Basic s3cretA", "s3cretA", "Proxy-Authorization"},
        {"proxy credentials as written, lower case, a PUT", "header", SP7_V3_DEVICES_NAME,
         "proxy-authorization: Basic s3cretB", "s3cretB", "proxy-authorization"},
        {"the contentType line of a POST", "contentType", SP7_API_USER_LOGIN,
         "Authorization : Bearer s3cret8", "s3cret8", "Authorization"},
        {"the contentType line, cookie", "contentType", SP7_API_USER_LOGIN, "Cookie\t: s3cret9=1",
         "s3cret9", "Cookie"},
        {"the contentType line, proxy credentials", "contentType", SP7_API_USER_LOGIN,
         "Proxy-Authorization : Basic s3cretC", "s3cretC", "Proxy-Authorization"},
    };
    Trace trace;
    ASSERT_EQ(SetTraceCallBack(Collect, &trace), RC_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        first.Clear();
        other.Clear();
        const std::string header = std::string(c.key) == "header" ? c.line : "";
        const Outcome out = hosttest::Request(
            c.action,
            Params({{"header",
                     (header.empty() ? "X-Plain: visible" : header + "&X-Plain: visible").c_str()},
                    {"contentType", std::string(c.key) == "contentType" ? c.line : ""},
                    {"url", "a=1"}}),
            first.BaseUrl() + "away/");
        EXPECT_EQ(out.rc, RC_OK);
        EXPECT_TRUE(Contains(out.body, " /landed")) << out.body;
        ASSERT_EQ(first.RequestCount(), 1u);
        ASSERT_EQ(other.RequestCount(), 1u) << "the redirect was followed";
        // The first host got the line as meant: its name without the blanks.
        EXPECT_EQ(Carrying(first.LastRequest(), c.secret), std::vector<std::string>{c.name});
        EXPECT_EQ(Carrying(other.LastRequest(), c.secret), std::vector<std::string>{})
            << "held back from the other host";
        EXPECT_EQ(other.LastRequest().Header("X-Plain").value_or(""), "visible");
    }
    ASSERT_EQ(SetTraceCallBack(nullptr, nullptr), RC_OK);
    for (const Case& c : cases) {
        EXPECT_FALSE(Contains(trace.all, c.secret)) << c.secret << " in the trace:\n" << trace.all;
        EXPECT_TRUE(Contains(trace.all, std::string("\n> ") + c.name + ": ***\n"))
            << c.name << " masked in the trace:\n"
            << trace.all;
    }

    // To the same host and port, the credential goes on, as libcurl's rule has it.
    first.Clear();
    EXPECT_EQ(hosttest::Request(SP7_V3_DEVICES_INFO,
                                Params({{"header", "Authorization : Bearer sameS3cret"}}),
                                first.BaseUrl() + "same/")
                  .rc,
              RC_OK);
    const std::vector<RecordedRequest> both = first.Requests();
    ASSERT_EQ(both.size(), 2u);
    for (const RecordedRequest& r : both) {
        EXPECT_EQ(r.Header("Authorization").value_or(""), "Bearer sameS3cret") << r.target;
    }

    // Proxy-Authorization spelled so goes out as meant too (libcurl's rule does not cover it).
    first.Clear();
    EXPECT_EQ(hosttest::Request(SP7_V3_DEVICES_INFO,
                                Params({{"header", "Proxy-Authorization\t : Basic cHJveHk="}}),
                                first.BaseUrl() + "same/")
                  .rc,
              RC_OK);
    EXPECT_EQ(Carrying(first.LastRequest(), "cHJveHk="),
              std::vector<std::string>{"Proxy-Authorization"});
}

} // namespace
