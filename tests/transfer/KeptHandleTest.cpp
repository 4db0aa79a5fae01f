// A pooled handle goes back to the pool holding nothing of the call it served. The handle kept
// after a call, taken from the pool and run as it is once the parameter set of that call was
// destroyed, reads none of the call's objects (the body, the header list, the form, the progress
// context, the trust binding: under AddressSanitizer a read of one is a use after free) and hands
// none of them to libcurl's callbacks.
#include "net/Routing.h"
#include "pool/HandlePool.h"
#include "runtime/HttpTransport.h"
#include "tls/TrustChoice.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <DataAccess/DataAccess.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::TestServer;

// The pointers libcurl handed to the callbacks that the test puts in place of the library's.
struct Handed {
    std::vector<void*> write;
    std::vector<void*> header;
    std::vector<void*> tls;
    std::vector<void*> request;
};
Handed g_handed;

std::size_t KeepWritePointer(char*, std::size_t size, std::size_t count, void* data) {
    g_handed.write.push_back(data);
    return size * count;
}

std::size_t KeepHeaderPointer(char*, std::size_t size, std::size_t count, void* data) {
    g_handed.header.push_back(data);
    return size * count;
}

int KeepRequestPointer(void* data, char*, char*, int, int) {
    g_handed.request.push_back(data);
    return CURL_PREREQFUNC_OK;
}

// Ends the handshake: the test only looks at the pointer the TLS context is handed with.
CURLcode KeepTlsPointer(CURL*, void*, void* data) {
    g_handed.tls.push_back(data);
    return CURLE_ABORTED_BY_CALLBACK;
}

void NoProgress(int, int, void*) {}

// A text longer than any string keeps in place, so that it lives on the heap of its set.
std::string LongText(const char* what) {
    return std::string(what) + "-" + std::string(48, 'k');
}

struct Case {
    const char* what;
    int action;
    std::vector<std::pair<std::string, std::string>> entries;
    bool tls = false;
    bool upload = false;
};

// The URL up to its path, as the pool knows a handle's origin.
std::string OriginOf(const TestServer& server) {
    std::string base = server.BaseUrl();
    base.pop_back(); // the "/" after the port
    return base;
}

TEST(KeptHandle, HoldsNothingOfTheCallItServed) {
    TestServer plain;
    TestServer tls({true, {}, {}, 0});
    const std::string ca =
        testsupport::WriteTempFile("kept-handle-ca.pem", testsupport::GetTestPki().caCertPem);
    const std::string file = testsupport::WriteTempFile("kept-handle-upload.bin", LongText("file"));
    const std::string body = LongText("body");
    const Case cases[] = {
        {"a POST with its body, header, content type and header lines",
         SP7_API_USER_LOGIN,
         {{"url", body},
          {"header", "X-Kept: " + LongText("header")},
          {"contentType", "Content-Type: application/json"},
          {"headerlines", "X-Lines: " + LongText("lines")}}},
        {"a PUT with a body", SP7_V3_VARLOPRO_MEMBER_116, {{"url", body}}},
        {"a DELETE with a body", SP7_V3_USERS_LOGOUT_V2, {{"url", body}}},
        {"a GET with header lines, compressed",
         SP7_V3_DEVICES_INFO,
         {{"url", "q=" + LongText("query")},
          {"headerlines", "X-Lines: " + LongText("lines")},
          {"compressed", "1"}}},
        {"a form post", SP7_API_DEVICE_PRESET_SET, {{"url", "name=" + LongText("field")}}},
        {"an upload with progress",
         SP7_V3_VARLOPRO_FILE_UPLOAD,
         {{"header", "X-Up: 1"}},
         false,
         true},
        {"a POST over HTTPS with the host's bundle",
         SP7_API_USER_LOGIN,
         {{"url", body}, {"capath", ca}},
         true},
    };
    dataaccess::HttpTransport* transport = dataaccess::GetTransport();
    ASSERT_NE(transport, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestServer& server = c.tls ? tls : plain;
        std::string caPath;
        {
            auto param = std::make_unique<CApiParam>();
            for (const auto& [key, value] : c.entries) {
                param->AddParam(key.c_str(), value.c_str());
                if (key == "capath") {
                    caPath = value;
                }
            }
            char* out = nullptr;
            int length = -1;
            const int rc = c.upload ? SyncUpload(static_cast<SP7_ACCESS_ACTION>(c.action), *param,
                                                 &out, server.BaseUrl().c_str(), &length,
                                                 file.c_str(), NoProgress, &length, 0)
                                    : SyncRequest(static_cast<SP7_ACCESS_ACTION>(c.action), *param,
                                                  &out, server.BaseUrl().c_str(), &length);
            ReleaseData(out);
            ASSERT_EQ(rc, RC_OK);
        } // the parameter set, and every text the call read from it, is gone

        const std::size_t idle = transport->pool.IdleCount();
        const dataaccess::PoolKey key{
            dataaccess::ChooseTrust(caPath.empty() ? nullptr : caPath.c_str(),
                                    transport->trustCache)
                .PoolKey(),
            dataaccess::Route{}.PoolKey()};
        dataaccess::HandleLease kept = transport->pool.Take(key, OriginOf(server), "");
        ASSERT_TRUE(kept);
        ASSERT_EQ(transport->pool.IdleCount() + 1, idle) << "the call's handle was kept";

        // Run as it is, but for the callbacks that say what they are handed (the one before each
        // request in place of the library's guard, which belongs to a call), and a URL for a
        // handle that holds none (a kept handle's parsed URL goes before it).
        CURL* easy = kept.get();
        const std::string url = server.BaseUrl() + "again";
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, KeepWritePointer);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, KeepHeaderPointer);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, KeepTlsPointer);
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, KeepRequestPointer);
        g_handed = Handed{};
        server.Clear();
        const CURLcode ran = curl_easy_perform(easy);
        if (c.tls) {
            EXPECT_NE(ran, CURLE_OK) << "the test's TLS callback ends the handshake";
            EXPECT_EQ(g_handed.tls, std::vector<void*>{nullptr});
        } else {
            EXPECT_EQ(ran, CURLE_OK) << curl_easy_strerror(ran);
            EXPECT_FALSE(g_handed.header.empty());
            EXPECT_EQ(server.RequestCount(), 1u);
            if (server.RequestCount() == 1) {
                const testsupport::RecordedRequest again = server.LastRequest();
                EXPECT_EQ(again.body.find(body), std::string::npos)
                    << "the finished call's body was sent again";
                EXPECT_EQ(again.body.find("kkkk"), std::string::npos);
                for (const auto& header : again.headers) {
                    EXPECT_EQ(header.second.find("kkkk"), std::string::npos) << header.first;
                }
            }
        }
        for (void* handed : g_handed.write) {
            // libcurl's default, standard output, on a renewed handle.
            EXPECT_TRUE(handed == nullptr || handed == stdout) << "the finished call's response";
        }
        for (void* handed : g_handed.header) {
            EXPECT_EQ(handed, nullptr) << "the finished call's head";
        }
        for (void* handed : g_handed.request) {
            EXPECT_TRUE(handed == nullptr || handed == kept.Sockets()) << "the handle's own";
        }
        // The lease ends without being marked reusable: the handle is closed.
    }
}

} // namespace
