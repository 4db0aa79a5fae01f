// The test server against a real HTTP client (libcurl) over real loopback sockets.
#include "testsupport/HttpClient.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::PatternByte;
using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::ServerOptions;
using testsupport::TestServer;

using Fetched = testsupport::HttpReply;
using testsupport::Fetch;

// The returned callback captures body by reference, and CURLOPT_POSTFIELDS keeps only the pointer,
// so the string must stay alive and unchanged until the transfer is over. The explicit size stops
// libcurl from measuring the body with strlen, which would end a body such as "a\0b" after one
// byte.
std::function<void(CURL*)> PostFields(const std::string& body) {
    return [&body](CURL* h) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    };
}

// The target carries an escaped space and an escaped letter, and the header list a repeated name
// and mixed case, so any decoding, merging, sorting or case folding on the way into the record
// would show up here.
TEST(TestServer, RecordsTheRequestAsSent) {
    TestServer server;
    const Fetched out =
        Fetch(server.BaseUrl() + "p%20q/x?a=%41&b", {"X-A: 1", "X-B: 2", "x-MiXeD: v", "X-A: 3"});
    ASSERT_EQ(out.rc, CURLE_OK);
    EXPECT_EQ(out.status, 200);
    // Without a handler or a canned path the reply echoes method, target and body length; the 0 is
    // the length of the empty GET body.
    EXPECT_EQ(out.body, "GET /p%20q/x?a=%41&b 0");

    ASSERT_EQ(server.RequestCount(), 1u);
    const RecordedRequest r = server.LastRequest();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/p%20q/x?a=%41&b");
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_FALSE(r.tls);
    EXPECT_EQ(r.body, "");
    // Host and Accept are added by libcurl ahead of the caller's four headers, so indexes 2 and 5
    // below are the two X-A entries.
    EXPECT_EQ(r.HeaderNames(),
              (std::vector<std::string>{"Host", "Accept", "X-A", "X-B", "x-MiXeD", "X-A"}));
    EXPECT_EQ(r.headers[2].second, "1");
    EXPECT_EQ(r.headers[5].second, "3");
    // Lookup by name ignores case and returns the first of repeated headers, here "1" and not "3";
    // a missing name gives an empty optional.
    EXPECT_EQ(r.Header("x-a").value_or(""), "1");
    EXPECT_EQ(r.Header("HOST").value_or(""), "127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_FALSE(r.Header("X-C"));

    server.Clear();
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_THROW(server.LastRequest(), std::logic_error);
}

// A read position over its own copy of a body. The position never passes data.size(), so the
// subtraction in ReadUpload cannot wrap around.
struct Upload {
    std::string data;
    std::size_t at = 0;
};

// libcurl calls this repeatedly for the next piece of the body, at most size * count bytes, and a
// return of 0 ends the upload. With 70000 bytes and a buffer of 65536, the calls would return
// 65536, 4464 and then 0.
std::size_t ReadUpload(char* buffer, std::size_t size, std::size_t count, void* source) {
    auto* upload = static_cast<Upload*>(source);
    const std::size_t n = std::min(size * count, upload->data.size() - upload->at);
    std::copy_n(upload->data.data() + upload->at, n, buffer);
    upload->at += n;
    return n;
}

TEST(TestServer, BodiesArriveByteForByte) {
    TestServer server;
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> headers;
        bool chunked;
    };
    // The explicit length 6 keeps the embedded zeros; built from the literal alone, the string
    // would stop after "a". The two large bodies need not arrive in a single read, so they also
    // exercise putting the pieces together.
    const Case cases[] = {
        {"zero bytes", std::string("a\0b\0\0c", 6), {}, false},
        {"empty", "", {}, false},
        {"chunked", testsupport::PatternBytes(70000), {"Transfer-Encoding: chunked"}, true},
        {"after 100-continue", testsupport::PatternBytes(200000), {"Expect: 100-continue"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Dropping the previous round's record means LastRequest below can only return this
        // round's request, or throw if there was none.
        server.Clear();
        Upload upload{c.body};
        const Fetched out = Fetch(server.BaseUrl() + "up", c.headers, [&](CURL* h) {
            if (c.chunked) {
                // No post fields are set here, so libcurl pulls the body from ReadUpload. It is
                // given no size either, which is why this case needs the chunked header.
                curl_easy_setopt(h, CURLOPT_POST, 1L);
                curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadUpload);
                curl_easy_setopt(h, CURLOPT_READDATA, &upload);
            } else {
                PostFields(c.body)(h);
            }
        });
        ASSERT_EQ(out.rc, CURLE_OK);
        EXPECT_EQ(out.body, "POST /up " + std::to_string(c.body.size()));
        const RecordedRequest r = server.LastRequest();
        EXPECT_EQ(r.method, "POST");
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to 200000 raw bytes; the
        // message gives just the size.
        EXPECT_TRUE(r.body == c.body) << r.body.size() << " bytes recorded";
        EXPECT_EQ(r.Header("Transfer-Encoding").has_value(), c.chunked);
        // The interim reply is expected exactly when the recorded request carried Expect. Going by
        // the record and not by the case's header list keeps the check right if libcurl adds
        // Expect by itself.
        EXPECT_EQ(out.HasHeaderLine("HTTP/1.1 100 Continue"), r.Header("Expect").has_value());
    }
}

// Names under .invalid never resolve, so these replies can only have come from the test server
// acting as the proxy. For plain http, libcurl then puts the whole URL into the request line.
TEST(TestServer, ProxyRequestsKeepTheAbsoluteTarget) {
    TestServer server;
    const std::string proxy = "http://127.0.0.1:" + std::to_string(server.Port());
    const auto viaProxy = [&](CURL* h) { curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str()); };

    Fetched out = Fetch("http://example.invalid/x?a=%41", {}, viaProxy);
    ASSERT_EQ(out.rc, CURLE_OK);
    EXPECT_EQ(out.body, "GET http://example.invalid/x?a=%41 0");
    const RecordedRequest r = server.LastRequest();
    EXPECT_EQ(r.target, "http://example.invalid/x?a=%41");
    EXPECT_EQ(r.Header("Host").value_or(""), "example.invalid");

    // Canned replies go by the path of an absolute target.
    out = Fetch("http://example.invalid/status/404/x", {}, viaProxy);
    EXPECT_EQ(out.rc, CURLE_OK);
    EXPECT_EQ(out.status, 404);
    EXPECT_EQ(out.body, "status 404");
}

TEST(TestServer, CannedReplies) {
    TestServer server;
    struct Case {
        std::string path;
        CURLcode rc;
        long status;
        std::string body;
        std::string headerLine; // expected among the reply's header lines, when not empty
    };
    // The cut/N paths send N pattern bytes but announce 1000 more: cut/10 says 1010, so libcurl
    // ends with CURLE_PARTIAL_FILE after 10. "status/x/" has no number and falls back to the echo
    // reply, and delay/20/x ends in the echo too. A redirect's Location is whatever follows the
    // code, query included, or "/" when nothing does.
    const Case cases[] = {
        {"zero/x", CURLE_OK, 200, std::string("ab\0cd", 5), ""},
        {"empty/", CURLE_OK, 200, "", "Content-Length: 0"},
        {"status/404/x", CURLE_OK, 404, "status 404", ""},
        {"status/503", CURLE_OK, 503, "status 503", ""},
        {"status/x/", CURLE_OK, 200, "GET /status/x/ 0", ""},
        {"redirect/302/moved/x?q=1", CURLE_OK, 302, "redirect", "Location: /moved/x?q=1"},
        {"redirect/307/", CURLE_OK, 307, "redirect", "Location: /"},
        {"delay/20/x", CURLE_OK, 200, "GET /delay/20/x 0", ""},
        {"cut/10/", CURLE_PARTIAL_FILE, 200, testsupport::PatternBytes(10), "Content-Length: 1010"},
        {"cut/0/", CURLE_PARTIAL_FILE, 200, "", "Content-Length: 1000"},
        {"big/1000000/", CURLE_OK, 200, testsupport::PatternBytes(1000000),
         "Content-Length: 1000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Fetched out = Fetch(server.BaseUrl() + c.path);
        EXPECT_EQ(out.rc, c.rc);
        EXPECT_EQ(out.status, c.status);
        EXPECT_TRUE(out.body == c.body) << out.body.size() << " bytes";
        if (!c.headerLine.empty()) {
            EXPECT_TRUE(out.HasHeaderLine(c.headerLine));
        }
    }

    // The table above has left its own requests in the record; without clearing them the count of
    // 2 below would not hold.
    server.Clear();
    const Fetched followed = Fetch(server.BaseUrl() + "redirect/302/moved/x?q=1", {}, [](CURL* h) {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    });
    EXPECT_EQ(followed.rc, CURLE_OK);
    EXPECT_EQ(followed.body, "GET /moved/x?q=1 0");
    // Following the redirect takes two requests, recorded in the order they arrived.
    const std::vector<RecordedRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/redirect/302/moved/x?q=1");
    EXPECT_EQ(seen[1].target, "/moved/x?q=1");
}

// The handler picks a reply by target, so a single server covers ordinary replies, a throwing
// handler and bodies that end early.
TEST(TestServer, HandlerRepliesAsTold) {
    ServerOptions options;
    options.handler = [](const RecordedRequest& request) {
        Reply reply;
        if (request.target == "/made") {
            reply.status = 201;
            reply.headers = {{"X-Reply", "1"}, {"X-Reply", "2"}};
            reply.body = "made";
        } else if (request.target == "/throw") {
            // The exception must not escape the server: the client gets a 500 whose body includes
            // the text "boom".
            throw std::runtime_error("boom");
        } else if (request.target == "/short") {
            // Three bytes go out against an announced ten, so the client sees a partial file but
            // still receives "abc".
            reply.body = "abc";
            reply.announcedLength = 10;
        } else if (request.target == "/generated-short") {
            // A generated body is made of pattern bytes and needs no string in the reply. Here 100
            // of 200 announced bytes are sent.
            reply.generatedLength = 100;
            reply.announcedLength = 200;
        }
        return reply;
    };
    TestServer server(options);
    struct Case {
        const char* path;
        CURLcode rc;
        long status;
        std::string body;
    };
    const Case cases[] = {
        {"made", CURLE_OK, 201, "made"},
        {"throw", CURLE_OK, 500, "handler failed: boom"},
        {"short", CURLE_PARTIAL_FILE, 200, "abc"},
        {"generated-short", CURLE_PARTIAL_FILE, 200, testsupport::PatternBytes(100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Fetched out = Fetch(server.BaseUrl() + c.path);
        EXPECT_EQ(out.rc, c.rc);
        EXPECT_EQ(out.status, c.status);
        EXPECT_TRUE(out.body == c.body) << out.body.size() << " bytes";
        if (c.status == 201) {
            EXPECT_TRUE(out.HasHeaderLine("X-Reply: 1"));
            EXPECT_TRUE(out.HasHeaderLine("X-Reply: 2"));
        }
    }
    // A request counts even if its handler threw or its reply was cut, so the four cases give four
    // records.
    EXPECT_EQ(server.RequestCount(), 4u);
}

TEST(TestServer, HttpsVerifiesAgainstTheTestCa) {
    const auto& pki = testsupport::GetTestPki();
    const std::string ca = testsupport::WriteTempFile("ca.pem", pki.caCertPem);
    TestServer good({true, {}, {}, 0}); // the default certificate: pki.server
    TestServer wrongHost({true, pki.otherName, {}, 0});
    TestServer untrusted({true, pki.untrusted, {}, 0});
    struct Case {
        const char* what;
        const TestServer* server;
        CURLcode rc;
    };
    const Case cases[] = {
        {"trusted", &good, CURLE_OK},
        {"wrong host", &wrongHost, CURLE_PEER_FAILED_VERIFICATION},
        {"untrusted issuer", &untrusted, CURLE_PEER_FAILED_VERIFICATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Fetched out = Fetch(c.server->BaseUrl() + "s?x=1", {}, [&](CURL* h) {
            curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
            // Clearing the directory of trusted certificates leaves the file set above as the
            // source of trust.
            curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
        });
        EXPECT_EQ(out.rc, c.rc);
        // A client that rejects the certificate stops before sending any HTTP, so nothing may be
        // recorded for it.
        EXPECT_EQ(c.server->RequestCount(), c.rc == CURLE_OK ? 1u : 0u);
    }
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(good.BaseUrl().rfind("https://127.0.0.1:", 0), 0u);
    const RecordedRequest r = good.LastRequest();
    EXPECT_TRUE(r.tls);
    EXPECT_EQ(r.target, "/s?x=1");
}

// Each server first gets a client speaking the other protocol, then a proper one. The exact error
// is left open, but a timeout is ruled out because it would mean that the server had left the
// client hanging.
TEST(TestServer, WrongProtocolFailsWithoutWedgingTheServer) {
    TestServer plain;
    TestServer secure({true, {}, {}, 0});
    const std::string ca =
        testsupport::WriteTempFile("ca.pem", testsupport::GetTestPki().caCertPem);
    const auto trustCa = [&](CURL* h) { curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str()); };
    const std::string plainPort = std::to_string(plain.Port());
    const std::string securePort = std::to_string(secure.Port());

    const Fetched tlsToPlain = Fetch("https://127.0.0.1:" + plainPort + "/", {}, trustCa);
    EXPECT_NE(tlsToPlain.rc, CURLE_OK);
    EXPECT_NE(tlsToPlain.rc, CURLE_OPERATION_TIMEDOUT);
    const Fetched plainToTls = Fetch("http://127.0.0.1:" + securePort + "/");
    EXPECT_NE(plainToTls.rc, CURLE_OK);
    EXPECT_NE(plainToTls.rc, CURLE_OPERATION_TIMEDOUT);

    EXPECT_EQ(Fetch(plain.BaseUrl()).rc, CURLE_OK);
    EXPECT_EQ(Fetch(secure.BaseUrl(), {}, trustCa).rc, CURLE_OK);
    // One proper request per server makes 2; the mismatched attempts must not appear as requests.
    EXPECT_EQ(plain.RequestCount() + secure.RequestCount(), 2u);
}

// A refused connect fails at once with this code, whereas a port that accepted and stayed silent
// would end in a timeout.
TEST(TestServer, UnusedPortRefusesConnections) {
    const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::UnusedPort()) + "/";
    EXPECT_EQ(Fetch(url).rc, CURLE_COULDNT_CONNECT);
}

TEST(TestServer, ConcurrentClientsAreAllRecorded) {
    TestServer server;
    constexpr int kThreads = 8;
    constexpr int kEach = 10;
    // Each thread writes only its own element and the vector is never resized, so no lock is
    // needed. Failures are counted here and checked once on the main thread.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // threads run.
        clients.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string path = "c/" + std::to_string(t) + "/" + std::to_string(i);
                // Every request has its own length: thread 3, request 7 sends 307 bytes. A reply
                // or body mixed up between connections would then not match. Thread 0 starts with
                // an empty body.
                const std::string body(static_cast<std::size_t>(t * 100 + i), 'b');
                const Fetched out = Fetch(server.BaseUrl() + path, {}, PostFields(body));
                if (out.rc != CURLE_OK ||
                    out.body != "POST /" + path + " " + std::to_string(body.size())) {
                    ++failures[t];
                }
            }
        });
    }
    // Joining comes before the checks, so that the counts are final and no thread still uses the
    // server or the vector.
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    EXPECT_EQ(server.RequestCount(), static_cast<std::size_t>(kThreads * kEach));
}

// Lower bounds only: the server must take at least the time it was told to wait.
TEST(TestServer, DelaysAndThrottlingHoldTheReply) {
    using Clock = std::chrono::steady_clock;
    const auto millisSince = [](Clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    TestServer server;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(Fetch(server.BaseUrl() + "delay/300/").rc, CURLE_OK);
    EXPECT_GE(millisSince(start), 300);

    ServerOptions options;
    // At 400 KiB per second the 200 KiB body below takes half a second to read; the bound of 450
    // ms leaves some slack for rounding.
    options.readBytesPerSecond = 400 * 1024;
    TestServer slow(options);
    const std::string body = testsupport::PatternBytes(200 * 1024);
    start = Clock::now();
    const Fetched out = Fetch(slow.BaseUrl() + "up", {}, PostFields(body));
    EXPECT_EQ(out.rc, CURLE_OK);
    EXPECT_GE(millisSince(start), 450); // 500 ms of reading
    EXPECT_TRUE(slow.LastRequest().body == body);
}

// Destroys the server while a reply is being held back and checks that the waiting client is let
// go early.
TEST(TestServer, StoppingCutsAWaitShort) {
    std::promise<void> called;
    ServerOptions options;
    // The promise can be fulfilled only once, so this handler suits a single request; a second
    // call would throw.
    options.handler = [&called](const RecordedRequest&) {
        called.set_value();
        Reply reply;
        reply.delayMs = 60000;
        return reply;
    };
    auto server = std::make_unique<TestServer>(options);
    // The URL is copied into the task since the server object goes away while the task runs, and
    // the async policy guarantees a thread of its own.
    auto client =
        std::async(std::launch::async, [url = server->BaseUrl()] { return Fetch(url).rc; });
    // Waiting for the handler ensures that the request has reached the server; otherwise the reset
    // could come first and no held reply would be tested.
    called.get_future().wait();
    server.reset();
    // Had the server waited the full minute, the client would have given up after 20 s.
    EXPECT_NE(client.get(), CURLE_OPERATION_TIMEDOUT);
}

} // namespace
