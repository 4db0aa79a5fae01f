// Kept connections, seen by a host: calls after the first ride the first one's connection, from
// any thread, never across trust stores, never broken by a server that closed it, never shared
// with a forked child.
#include "host/HostCalls.h"
#include "testsupport/FaultServer.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using hosttest::LastCall;
using hosttest::Outcome;
using hosttest::Params;
using hosttest::Request;
using testsupport::FaultServer;
using testsupport::Script;
using testsupport::ServerOptions;
using testsupport::Step;
using testsupport::TestServer;

// Checks connection reuse from two sides: the test servers count the connections they accept, and
// LastCall() tells the caller whether its latest call reused one. A test usually makes a first
// call that leaves a connection behind, then changes one condition, such as the trust store, the
// thread, the server's behaviour or the process, and calls again. The CA bundle is written once,
// and its path is the same for all callers, so calls that use it name the same trust store.
const std::string& CaFile() {
    static const std::string path =
        testsupport::WriteTempFile("warm-ca.pem", testsupport::GetTestPki().caCertPem);
    return path;
}

TEST(WarmConnections, CallsAfterTheFirstRideItsConnection) {
    TestServer plain;
    ServerOptions tls;
    tls.tls = true;
    TestServer secure(tls);
    for (TestServer* server : {&plain, &secure}) {
        SCOPED_TRACE(server->BaseUrl());
        // Each call sends its own query and expects it echoed, so a reply left over from an
        // earlier call on the same connection would be noticed.
        for (int i = 0; i < 5; ++i) {
            const std::string query = "call=" + std::to_string(i);
            const Outcome out = Request(
                SP7_V3_DEVICES_INFO, Params({{"url", query.c_str()}, {"capath", CaFile().c_str()}}),
                server->BaseUrl());
            ASSERT_EQ(out.rc, RC_OK);
            EXPECT_EQ(out.body, "GET /v3/devices/info?" + query + " 0");
            // Call 0 has to open the connection; calls 1 to 4 must report reuse, which leaves the
            // server with a count of one.
            EXPECT_EQ(LastCall().connectionReused, i > 0 ? 1 : 0) << "call " << i;
        }
        EXPECT_EQ(server->ConnectionCount(), 1u);
    }
}

TEST(WarmConnections, NeverAcrossTrustStores) {
    ServerOptions tls;
    tls.tls = true;
    TestServer secure(tls);
    const std::string untrusting = testsupport::WriteTempFile(
        "warm-untrusting.pem", testsupport::GetTestPki().untrusted.certPem);
    const std::string file = testsupport::WriteTempFile("warm-upload.bin", "upload");
    // Inside this test the local type hides the Step used for server scripts.
    struct Step {
        const char* what;
        std::string capath;
        int rc;
    };
    // The order matters. The first step leaves a connection that was verified with the trusted
    // bundle; if a later step with another store used it, no new handshake would take place and
    // the call would succeed instead of failing with RC_CERT_ERROR.
    const Step steps[] = {
        {"trusted bundle", CaFile(), RC_OK},
        {"untrusting bundle", untrusting, RC_CERT_ERROR},
        {"trusted bundle again", CaFile(), RC_OK},
        {"default trust store", "", RC_CERT_ERROR},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(
            Request(SP7_V3_DEVICES_INFO, Params({{"capath", s.capath.c_str()}}), secure.BaseUrl())
                .rc,
            s.rc);
    }
    // Uploads verify against the default store: refused although trusted connections are kept.
    EXPECT_EQ(hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD, Params({{"capath", CaFile().c_str()}}),
                               secure.BaseUrl(), file.c_str())
                  .rc,
              CURLE_PEER_FAILED_VERIFICATION);
}

TEST(WarmConnections, SecondRoundOfThreadsRidesTheFirstRoundsConnections) {
    TestServer server;
    constexpr int kThreads = 16;
    int mismatched = 0;
    for (int round = 0; round < 2; ++round) {
        std::vector<std::string> bodies(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // The index is captured by value because the loop changes it while threads run. The
            // round can be captured by reference, since all threads are joined before it changes.
            threads.emplace_back([&, i] {
                const std::string query = "r=" + std::to_string(round) + "&t=" + std::to_string(i);
                // Each thread writes only its own element of a vector sized beforehand, so no lock
                // is needed.
                bodies[i] =
                    Request(SP7_V3_DEVICES_INFO, Params({{"url", query.c_str()}}), server.BaseUrl())
                        .body;
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        for (int i = 0; i < kThreads; ++i) {
            const std::string query = "r=" + std::to_string(round) + "&t=" + std::to_string(i);
            // The comparison adds 1 for a wrong body and 0 for a right one, and runs after the
            // joins.
            mismatched += bodies[i] != "GET /v3/devices/info?" + query + " 0";
        }
    }
    EXPECT_EQ(mismatched, 0) << "every body its own";
    EXPECT_EQ(server.RequestCount(), 2u * kThreads);
    // There are 32 requests in total, and fewer than 32 connections proves that at least one was
    // reused. The exact number depends on how the threads overlap, so it is not fixed here.
    EXPECT_LT(server.ConnectionCount(), 2u * kThreads);
}

TEST(WarmConnections, ThreadsTalkingToDifferentServersKeepTheirOwnConnections) {
    constexpr int kThreads = 4;
    constexpr int kCalls = 25;
    std::vector<std::unique_ptr<TestServer>> servers;
    for (int i = 0; i < kThreads; ++i) {
        servers.push_back(std::make_unique<TestServer>());
    }
    std::vector<int> failed(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int call = 0; call < kCalls; ++call) {
                // Adds 1 for each failed call to the thread's own slot; gtest checks the totals
                // after the joins.
                failed[i] +=
                    Request(SP7_V3_DEVICES_INFO, CApiParam(), servers[i]->BaseUrl()).rc != RC_OK;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(failed[i], 0);
        // One connection per server, whatever the other threads' calls did in between.
        EXPECT_EQ(servers[i]->ConnectionCount(), 1u) << "server " << i;
    }
}

TEST(WarmConnections, ServerThatClosesAfterEachReplyIsNoFailure) {
    // Without a "Connection: close" line an HTTP/1.1 client may keep the connection, so it learns
    // of the close only from the socket.
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const std::string announced =
        "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok";
    struct Case {
        const char* what;
        Script script;
    };
    // The 50 ms before the reset give the client time to read the reply, which a reset could
    // otherwise discard. It is shorter than the 100 ms pause before the next call, so the reset
    // comes first.
    const Case cases[] = {
        {"closes without saying so", Script{{Step::Send(reply), Step::Close()}}},
        {"resets without saying so", Script{{Step::Send(reply), Step::Sleep(50), Step::Reset()}}},
        {"says Connection: close", Script{{Step::Send(announced), Step::Close()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultServer server(c.script);
        for (int i = 0; i < 4; ++i) {
            // Time for the close to arrive, so that the next call meets a dead kept connection.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const Outcome out =
                Request(SP7_API_USER_LOGIN, Params({{"url", "a=1"}}), server.BaseUrl());
            EXPECT_EQ(out.rc, RC_OK) << "call " << i << ": " << LastCall().errorText;
            EXPECT_EQ(out.body, "ok");
        }
        // Four calls and four connections: each call needed a new one, and none took a second
        // attempt that reached the server.
        EXPECT_EQ(server.ConnectionCount(), 4u);
    }
}

TEST(WarmConnections, FailedTransfersLeaveNoBrokenConnection) {
    TestServer server;
    // A reply cut short, then a whole one: a fresh connection, and the right body.
    EXPECT_EQ(Request(SP7_BASE, CApiParam(), server.BaseUrl() + "cut/100/").rc, RC_REQUEST_FAILED);
    // The count is read instead of assumed, so the check below holds however many connections the
    // failed call used.
    const std::size_t afterCut = server.ConnectionCount();
    const Outcome next = Request(SP7_V3_DEVICES_INFO, CApiParam(), server.BaseUrl());
    EXPECT_EQ(next.rc, RC_OK);
    EXPECT_EQ(next.body, "GET /v3/devices/info 0");
    EXPECT_EQ(LastCall().connectionReused, 0);
    EXPECT_EQ(server.ConnectionCount(), afterCut + 1);
}

TEST(WarmConnections, ForkedChildNeverTouchesTheParentsConnections) {
    TestServer server;
    // The parent must hold a kept connection before the fork, or the child would have nothing to
    // inherit.
    ASSERT_EQ(Request(SP7_V3_DEVICES_INFO, CApiParam(), server.BaseUrl()).rc, RC_OK);
    ASSERT_EQ(server.ConnectionCount(), 1u);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Its own connection; the inherited one stays the parent's, unused and open.
        const Outcome out =
            Request(SP7_V3_DEVICES_INFO, Params({{"url", "child=1"}}), server.BaseUrl());
        const DataAccessCallInfo info = LastCall();
        // The child reports through its exit code, because a failed expectation in its copy of
        // gtest would not reach the parent. _exit skips exit handlers and static destructors,
        // which would otherwise run on state copied from the parent.
        _exit(out.rc == RC_OK && out.body == "GET /v3/devices/info?child=1 0" &&
                      info.connectionReused == 0
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code has a meaning only after a normal exit, so a child killed by a signal fails
    // here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // One connection from the parent and one from the child.
    EXPECT_EQ(server.ConnectionCount(), 2u);
    // The parent's kept connection survived the child's exit.
    const Outcome after =
        Request(SP7_V3_DEVICES_INFO, Params({{"url", "parent=2"}}), server.BaseUrl());
    EXPECT_EQ(after.rc, RC_OK);
    EXPECT_EQ(after.body, "GET /v3/devices/info?parent=2 0");
    // Reuse together with an unchanged count of two shows that the parent is still on its first
    // connection, not on a replacement.
    EXPECT_EQ(LastCall().connectionReused, 1);
    EXPECT_EQ(server.ConnectionCount(), 2u);
}

} // namespace
