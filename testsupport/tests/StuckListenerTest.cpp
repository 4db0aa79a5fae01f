// The stuck listener against real connects over loopback: a plain socket and libcurl.
#include "testsupport/HttpClient.h"
#include "testsupport/StuckListener.h"
#include "testsupport/TestServer.h"
#include "testsupport/Sockets.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace {

using testsupport::StuckListener;
using testsupport::UniqueFd;

enum class Outcome { Connected, Refused, Pending };

// Starts a non-blocking connect to 127.0.0.1:port and watches it for up to waitMs, in steps of
// 100 ms.
Outcome WatchConnect(std::uint16_t port, int waitMs) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const sockaddr_in address = testsupport::Loopback(port);
    const int rc = connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (rc != 0 && errno == ECONNREFUSED) {
        return Outcome::Refused;
    }
    EXPECT_TRUE(rc == 0 || errno == EINPROGRESS) << errno;
    for (int waited = 0; waited < waitMs; waited += 100) {
        pollfd wait{fd.Get(), POLLOUT, 0};
        if (poll(&wait, 1, 100) == 1) {
            int error = 0;
            socklen_t size = sizeof error;
            getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &size);
            return error == 0 ? Outcome::Connected : Outcome::Refused;
        }
    }
    return Outcome::Pending;
}

TEST(StuckListenerTest, ConnectsStayInProgress) {
    const StuckListener stuck;
    EXPECT_EQ(stuck.HostPort(), "127.0.0.1:" + std::to_string(stuck.Port()));
    EXPECT_EQ(stuck.BaseUrl(), "http://" + stuck.HostPort() + "/");
    EXPECT_EQ(WatchConnect(stuck.Port(), 1000), Outcome::Pending);
    EXPECT_EQ(WatchConnect(stuck.Port(), 1000), Outcome::Pending); // and the next one too

    // The same watch sees connects that do complete, and those that are refused.
    const testsupport::TestServer server;
    EXPECT_EQ(WatchConnect(server.Port(), 1000), Outcome::Connected);
    EXPECT_EQ(WatchConnect(testsupport::UnusedPort(), 1000), Outcome::Refused);
}

TEST(StuckListenerTest, LibcurlReachesItsConnectTimeout) {
    const StuckListener stuck;
    testsupport::HttpClient client;
    curl_easy_setopt(client.Handle(), CURLOPT_CONNECTTIMEOUT_MS, 500L);
    EXPECT_EQ(client.Get(stuck.BaseUrl()).rc, CURLE_OPERATION_TIMEDOUT);
    double connectTime = -1;
    curl_easy_getinfo(client.Handle(), CURLINFO_CONNECT_TIME, &connectTime);
    EXPECT_EQ(connectTime, 0.0); // never connected
}

TEST(StuckListenerTest, SeveralAtOnceEachStayStuck) {
    const StuckListener first;
    const StuckListener second;
    EXPECT_NE(first.Port(), second.Port());
    EXPECT_EQ(WatchConnect(first.Port(), 500), Outcome::Pending);
    EXPECT_EQ(WatchConnect(second.Port(), 500), Outcome::Pending);
}

} // namespace
