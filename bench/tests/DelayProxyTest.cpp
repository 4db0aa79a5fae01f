// The relay of the simulated link, between libcurl (or a raw socket) and the test server: bytes
// pass unchanged both ways, TLS included, many connections at once, and every connection is
// closed on both sides. A short round trip keeps the tests quick; none of them measures time.
#include "DelayProxy.h"
#include "testsupport/HttpClient.h"
#include "testsupport/Sockets.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::DelayProxy;
using testsupport::PatternBytes;
using testsupport::ServerOptions;
using testsupport::TestServer;

constexpr std::chrono::milliseconds kRtt(2);
constexpr long kClientTimeLimitSeconds = 30;

using testsupport::HttpClient;
using testsupport::HttpReply;

// A request body handed to libcurl in pieces of uneven sizes, so that it leaves in many writes.
struct UnevenBody {
    std::string bytes;
    std::size_t at = 0;
    std::size_t piece = 1;
};

std::size_t ReadUneven(char* buffer, std::size_t size, std::size_t count, void* source) {
    auto& body = *static_cast<UnevenBody*>(source);
    body.piece = body.piece * 7 % 9973 + 1;
    const std::size_t n = std::min({size * count, body.piece, body.bytes.size() - body.at});
    std::copy_n(body.bytes.data() + body.at, n, buffer);
    body.at += n;
    return n;
}

// One transfer on `client`: a GET, or a POST of `upload` in uneven pieces when given. The
// client's time limit turns a relay that stalls into a failure instead of a hang.
HttpReply Transfer(HttpClient& client, const std::string& url,
                   const std::string* upload = nullptr) {
    if (upload == nullptr) {
        return client.Get(url);
    }
    UnevenBody body{*upload};
    CURL* easy = client.Handle();
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, ReadUneven);
    curl_easy_setopt(easy, CURLOPT_READDATA, &body);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(upload->size()));
    return client.Perform(url, {"Expect:"});
}

// Waits at most five seconds for `done`; true when it came.
bool WaitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string TestCaFile() {
    static const std::string path =
        testsupport::WriteTempFile("test-ca.pem", testsupport::GetTestPki().caCertPem);
    return path;
}

ServerOptions Scheme(bool tls) {
    ServerOptions options;
    options.tls = tls;
    return options;
}

class DelayProxyTest : public ::testing::TestWithParam<bool> {};

// Over one kept connection: a request body sent in many uneven writes arrives as it was sent,
// and a large response arrives as the server sent it. Over HTTPS a single changed, lost or
// reordered byte would fail the TLS record check.
TEST_P(DelayProxyTest, PassesBytesUnchangedBothWays) {
    const bool tls = GetParam();
    TestServer server(Scheme(tls));
    DelayProxy relay(server.Port(), kRtt);
    HttpClient client(tls ? TestCaFile() : std::string(), kClientTimeLimitSeconds);
    ASSERT_TRUE(client.Handle());

    const std::string upload = PatternBytes(2 * 1024 * 1024 + 13);
    const HttpReply posted = Transfer(client, relay.BaseUrl(tls) + "echo", &upload);
    ASSERT_EQ(posted.rc, CURLE_OK) << curl_easy_strerror(posted.rc);
    EXPECT_EQ(posted.status, 200);
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_TRUE(server.LastRequest().body == upload) << "the request body changed on the way";

    const std::size_t size = 3 * 1024 * 1024 + 5;
    const HttpReply fetched =
        Transfer(client, relay.BaseUrl(tls) + "big/" + std::to_string(size) + "/");
    ASSERT_EQ(fetched.rc, CURLE_OK) << curl_easy_strerror(fetched.rc);
    EXPECT_EQ(fetched.body.size(), size);
    EXPECT_TRUE(fetched.body == PatternBytes(size)) << "the response body changed on the way";
    EXPECT_EQ(relay.ConnectionsAccepted(), 1u) << "the connection was not kept between requests";
}

// Several clients at once, each with a fresh connection per request: every connection is
// accepted, relayed and, once the client is done, closed on both sides.
TEST_P(DelayProxyTest, RelaysManyConnectionsAtOnceAndClosesThem) {
    const bool tls = GetParam();
    TestServer server(Scheme(tls));
    DelayProxy relay(server.Port(), kRtt);
    constexpr int kThreads = 8;
    constexpr int kRequests = 4;
    const std::size_t size = 64 * 1024 + 3;
    const std::string url = relay.BaseUrl(tls) + "big/" + std::to_string(size) + "/";
    const std::string ca = tls ? TestCaFile() : std::string();

    std::vector<int> good(kThreads, 0);
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < kRequests; ++i) {
                HttpClient client(ca, kClientTimeLimitSeconds);
                const HttpReply fetched = Transfer(client, url);
                if (fetched.rc == CURLE_OK && fetched.body == PatternBytes(size)) {
                    ++good[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(good[static_cast<std::size_t>(t)], kRequests) << "client " << t;
    }
    EXPECT_EQ(relay.ConnectionsAccepted(), static_cast<std::size_t>(kThreads * kRequests));
    EXPECT_TRUE(WaitFor([&] { return relay.OpenConnections() == 0; }))
        << relay.OpenConnections() << " connections still open";
}

INSTANTIATE_TEST_SUITE_P(Schemes, DelayProxyTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Https") : std::string("Http");
                         });

// A plain socket to the relay, with a receive time limit so that a relay that never closes
// fails the test instead of hanging it.
testsupport::UniqueFd ConnectTo(std::uint16_t port) {
    testsupport::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in address = testsupport::Loopback(port);
    const timeval limit{5, 0};
    if (!fd.Valid() || ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return testsupport::UniqueFd();
    }
    return fd;
}

// Everything until the peer closes (or errors, or the time limit).
std::string ReadToEnd(int fd, std::optional<int>& error) {
    std::string received;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            error = n < 0 ? std::optional<int>(errno) : std::nullopt;
            return received;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
}

// A client that sends its request and ends its side: the end reaches the server after the
// request, the server's reply and end come back, and the relay closes the connection.
TEST(DelayProxy, PassesEachSidesEndOn) {
    TestServer server;
    DelayProxy relay(server.Port(), kRtt);
    const testsupport::UniqueFd client = ConnectTo(relay.Port());
    ASSERT_TRUE(client.Valid());
    const std::string request = "GET /zero/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(client.Get(), request.data(), request.size(), 0),
              static_cast<ssize_t>(request.size()));
    ASSERT_EQ(::shutdown(client.Get(), SHUT_WR), 0);

    std::optional<int> error;
    const std::string reply = ReadToEnd(client.Get(), error);
    EXPECT_FALSE(error) << "ended by error " << *error << " instead of the server's close";
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_EQ(reply.substr(reply.size() - 5), std::string("ab\0cd", 5));
    EXPECT_TRUE(WaitFor([&] { return relay.OpenConnections() == 0; }));
}

// Stopping the relay with a connection in the middle of a request closes it, and the
// destructor returns (its thread joined).
TEST(DelayProxy, StopClosesOpenConnections) {
    TestServer server;
    std::optional<DelayProxy> relay(std::in_place, server.Port(), kRtt);
    const testsupport::UniqueFd client = ConnectTo(relay->Port());
    ASSERT_TRUE(client.Valid());
    const std::string partial = "GET /zero/ HTTP/1.1\r\nHost: 127.";
    ASSERT_EQ(::send(client.Get(), partial.data(), partial.size(), 0),
              static_cast<ssize_t>(partial.size()));
    ASSERT_TRUE(WaitFor([&] { return relay->OpenConnections() == 1; }));

    relay.reset();
    std::optional<int> error;
    const std::string reply = ReadToEnd(client.Get(), error);
    EXPECT_TRUE(reply.empty()) << reply;
    EXPECT_TRUE(!error || *error == ECONNRESET) << "not closed: error " << *error;
}

// A target where nothing listens: the client's connection is accepted, counted and closed.
TEST(DelayProxy, ClosesTheClientWhenTheTargetRefuses) {
    DelayProxy relay(testsupport::UnusedPort(), kRtt);
    HttpClient client(std::string(), kClientTimeLimitSeconds);
    ASSERT_TRUE(client.Handle());
    const HttpReply fetched = Transfer(client, relay.BaseUrl(false));
    // Closed before the request was read (a reset) or after (nothing came back).
    EXPECT_TRUE(fetched.rc == CURLE_GOT_NOTHING || fetched.rc == CURLE_RECV_ERROR ||
                fetched.rc == CURLE_SEND_ERROR)
        << curl_easy_strerror(fetched.rc);
    EXPECT_EQ(relay.ConnectionsAccepted(), 1u);
    EXPECT_EQ(relay.OpenConnections(), 0u);
}

} // namespace
