// A kept connection that dies silently (a NAT mapping or a load balancer forgets the flow): the
// kernel drops every packet of it while a fresh connection to the same server works. The next
// call leaves the dead connection within seconds and gets the fresh connection's answer, and the
// server sees the request once. Each test runs in a child process inside a private network
// namespace of its own (loopback only), where an nftables rule drops the kept flow.
#include "host/HostCalls.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using hosttest::Outcome;
using hosttest::Params;

// What the child saw, passed back through a pipe as fixed-size text fields.
struct Seen {
    char skip[200] = {};    // why the scenario could not run; empty when it ran
    char failure[200] = {}; // a step of the set-up that failed
    int firstRc = -1;
    int rc = -1;
    long long elapsedMs = -1;
    char body[200] = {};
    int curlCode = -1;
    char errorText[256] = {};
    unsigned long requests = 0;
    unsigned long connections = 0;
};

void Copy(char* to, std::size_t size, const std::string& from) {
    std::snprintf(to, size, "%s", from.c_str());
}

bool LoopbackUp(std::string& why) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    const bool up =
        fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
        (request.ifr_flags |= IFF_UP | IFF_RUNNING, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (!up) {
        why = std::string("cannot bring up loopback: ") + std::strerror(errno);
    }
    if (fd >= 0) {
        close(fd);
    }
    return up;
}

// The local port of the one established client connection to serverPort; 0 when none.
unsigned KeptClientPort(unsigned serverPort) {
    std::ifstream table("/proc/self/net/tcp");
    std::string line;
    std::getline(table, line); // the column names
    unsigned found = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const unsigned localPort = std::stoul(local.substr(local.find(':') + 1), nullptr, 16);
        const unsigned remotePort = std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16);
        if (remotePort == serverPort && state == "01") {
            found = found == 0 ? localPort : 0; // more than one: no single kept flow
        }
    }
    return found;
}

bool RunNft(const std::string& input, std::string& why) {
    FILE* nft = popen("nft -f - 2>&1", "w");
    if (nft == nullptr) {
        why = "cannot run nft";
        return false;
    }
    std::fputs(input.c_str(), nft);
    const int status = pclose(nft);
    if (status != 0) {
        why = "nft refused the rule set (status " + std::to_string(status) + ")";
        return false;
    }
    return true;
}

// Drops every packet of the flow whose client side has that port, both ways.
bool DropFlow(unsigned clientPort, std::string& why) {
    const std::string ruleset = "table inet dataaccess_dead_flow {\n"
                                " chain out {\n"
                                "  type filter hook output priority 0; policy accept;\n"
                                "  tcp sport " +
                                std::to_string(clientPort) +
                                " drop\n"
                                "  tcp dport " +
                                std::to_string(clientPort) +
                                " drop\n"
                                " }\n"
                                "}\n";
    return RunNft(ruleset, why);
}

// Drops every packet to the server's port but the client's SYNs: a new connection is made as far
// as the client can tell, and nothing it sends arrives.
bool DropAfterTheSyn(unsigned serverPort, std::string& why) {
    const std::string port = std::to_string(serverPort);
    return RunNft("table inet dataaccess_dead_flow {\n"
                  " chain out {\n"
                  "  type filter hook output priority 0; policy accept;\n"
                  "  tcp dport " +
                      port +
                      " tcp flags & syn != syn drop\n"
                      " }\n"
                      "}\n",
                  why);
}

bool RestoreFlow(std::string& why) {
    return RunNft("delete table inet dataaccess_dead_flow\n", why);
}

using Call = std::function<Outcome(const std::string& baseUrl)>;

// The call under test as the host and the server saw it.
void NoteCall(Seen& seen, const Outcome& call, const testsupport::TestServer& server) {
    seen.rc = call.rc;
    Copy(seen.body, sizeof seen.body, call.body);
    const DataAccessCallInfo info = hosttest::LastCall();
    seen.curlCode = info.curlCode;
    Copy(seen.errorText, sizeof seen.errorText, info.errorText);
    seen.requests = server.RequestCount();
    seen.connections = server.ConnectionCount();
}

Seen DeadKeptConnection(const Call& call) {
    Seen seen;
    std::string why;
    testsupport::TestServer server;
    seen.firstRc = call(server.BaseUrl()).rc;
    const unsigned clientPort = KeptClientPort(server.Port());
    if (clientPort == 0) {
        Copy(seen.failure, sizeof seen.failure, "no single kept connection after the first call");
        return seen;
    }
    if (!DropFlow(clientPort, why)) {
        Copy(seen.skip, sizeof seen.skip, why);
        return seen;
    }
    const auto start = std::chrono::steady_clock::now();
    const Outcome second = call(server.BaseUrl());
    seen.elapsedMs = hosttest::MsSince(start);
    NoteCall(seen, second, server);
    return seen;
}

// Runs the scenario in a child process inside a network namespace of its own.
Seen InPrivateNetwork(const std::function<Seen()>& scenario) {
    int channel[2];
    if (pipe(channel) != 0) {
        Seen seen;
        Copy(seen.failure, sizeof seen.failure, "pipe failed");
        return seen;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        Seen seen;
        if (unshare(CLONE_NEWNET) != 0) {
            Copy(seen.skip, sizeof seen.skip,
                 std::string("no private network namespace: ") + std::strerror(errno));
        } else {
            std::string why;
            if (!LoopbackUp(why)) {
                Copy(seen.failure, sizeof seen.failure, why);
            } else {
                seen = scenario();
            }
        }
        const ssize_t written = write(channel[1], &seen, sizeof seen);
        _exit(written == static_cast<ssize_t>(sizeof seen) ? 0 : 1);
    }
    close(channel[1]);
    Seen seen;
    std::size_t got = 0;
    while (child > 0 && got < sizeof seen) {
        const ssize_t n = read(channel[0], reinterpret_cast<char*>(&seen) + got, sizeof seen - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    close(channel[0]);
    int status = 0;
    if (child > 0) {
        waitpid(child, &status, 0);
    }
    if (got != sizeof seen) {
        Seen failed;
        Copy(failed.failure, sizeof failed.failure, "the child process ended without a result");
        return failed;
    }
    return seen;
}

std::string UploadPath() {
    static const std::string path =
        testsupport::WriteTempFile("dead-upload.bin", testsupport::PatternBytes(300 * 1024));
    return path;
}

struct Kind {
    const char* name;
    Call call;
};

// Test names and messages show the kind by its name.
void PrintTo(const Kind& kind, std::ostream* out) {
    *out << kind.name;
}

class DeadConnection : public ::testing::TestWithParam<Kind> {};

// Far below the call's bound (30 s for a request, the stall bound for forms and uploads): the
// kept connection is left after about a second and a half on loopback.
constexpr long long kLeftWithinMs = 5000;

TEST_P(DeadConnection, DroppedKeptConnectionIsLeftForAFreshOne) {
    const Seen seen = InPrivateNetwork([] { return DeadKeptConnection(GetParam().call); });
    if (seen.skip[0] != '\0') {
        GTEST_SKIP() << seen.skip;
    }
    ASSERT_EQ(seen.failure[0], '\0') << seen.failure;
    ASSERT_EQ(seen.firstRc, 0);
    RecordProperty("elapsed_ms", std::to_string(seen.elapsedMs));
    EXPECT_EQ(seen.rc, 0) << seen.errorText;
    EXPECT_EQ(seen.curlCode, CURLE_OK);
    EXPECT_NE(seen.body[0], '\0') << "the fresh connection's answer";
    EXPECT_LT(seen.elapsedMs, kLeftWithinMs);
    // It waited for the kept connection's limit: the dropped flow was used first.
    EXPECT_GE(seen.elapsedMs, 900);
    EXPECT_EQ(seen.connections, 2u) << "the kept connection, then a fresh one";
    EXPECT_EQ(seen.requests, 2u) << "each call's request reached the server once";
}

Call RequestOf(int action) {
    return [action](const std::string& baseUrl) {
        return hosttest::Request(action, Params({{"url", "a=1&b=2"}}), baseUrl);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DeadConnection,
    ::testing::Values(
        Kind{"Get", RequestOf(SP7_V3_DEVICES_INFO)}, Kind{"Post", RequestOf(SP7_API_USER_LOGIN)},
        Kind{"FormPost", RequestOf(SP7_API_DEVICE_PRESET_SET)},
        Kind{"Upload",
             [](const std::string& baseUrl) {
                 return hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD, CApiParam(), baseUrl,
                                         UploadPath().c_str());
             }},
        // The server stands in for the proxy of each.
        Kind{"UploadThroughItsProxy",
             [](const std::string& proxyUrl) {
                 return hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD,
                                         Params({{"uploadhttpproxy", proxyUrl.c_str()}}),
                                         "http://cloud.invalid/", UploadPath().c_str());
             }},
        Kind{"PostThroughTheProxy",
             [](const std::string& proxyUrl) {
                 return hosttest::Request(SP7_API_USER_LOGIN,
                                          Params({{"httpproxy", proxyUrl.c_str()}, {"url", "a=1"}}),
                                          "http://cloud.invalid/");
             }}),
    [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// A path that stops for a while in the middle of an upload on a kept connection, then carries on
// (a lossy link, a short outage): the peer acknowledged part of the body before, so the kept
// connection is not limited any more and the upload goes on over it once packets pass again.
Seen OutageDuringAnUpload() {
    Seen seen;
    std::string why;
    testsupport::ServerOptions options;
    options.readBytesPerSecond = 256 * 1024; // about four seconds for the file below
    options.recordBodies = false;
    testsupport::TestServer server(options);
    const std::string file =
        testsupport::WriteTempFile("outage-upload.bin", testsupport::PatternBytes(1024 * 1024));
    const auto upload = [&] {
        return hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD, CApiParam(), server.BaseUrl(),
                                file.c_str());
    };
    seen.firstRc = hosttest::Request(SP7_V3_DEVICES_INFO, CApiParam(), server.BaseUrl()).rc;
    const unsigned clientPort = KeptClientPort(server.Port());
    if (clientPort == 0) {
        Copy(seen.failure, sizeof seen.failure, "no single kept connection after the first call");
        return seen;
    }
    std::thread outage([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        std::string outageWhy;
        if (!DropFlow(clientPort, outageWhy)) {
            Copy(seen.skip, sizeof seen.skip, outageWhy);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        if (!RestoreFlow(outageWhy)) {
            Copy(seen.failure, sizeof seen.failure, outageWhy);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const Outcome second = upload();
    seen.elapsedMs = hosttest::MsSince(start);
    outage.join();
    NoteCall(seen, second, server);
    return seen;
}

// A fresh connection's first request is never limited: an outage of 2.5 s while it is sent is
// waited out by TCP's retransmissions, within the call's bound.
Seen OutageOnAFreshConnection(const Call& call) {
    Seen seen;
    std::string why;
    testsupport::TestServer server;
    seen.firstRc = 0;
    if (!DropAfterTheSyn(server.Port(), why)) {
        Copy(seen.skip, sizeof seen.skip, why);
        return seen;
    }
    std::thread outage([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        std::string outageWhy;
        if (!RestoreFlow(outageWhy)) {
            Copy(seen.failure, sizeof seen.failure, outageWhy);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const Outcome only = call(server.BaseUrl());
    seen.elapsedMs = hosttest::MsSince(start);
    outage.join();
    NoteCall(seen, only, server);
    return seen;
}

TEST_P(DeadConnection, OutageOnAFreshConnectionIsWaitedOut) {
    const Seen seen = InPrivateNetwork([] { return OutageOnAFreshConnection(GetParam().call); });
    if (seen.skip[0] != '\0') {
        GTEST_SKIP() << seen.skip;
    }
    ASSERT_EQ(seen.failure[0], '\0') << seen.failure;
    EXPECT_EQ(seen.rc, 0) << seen.errorText;
    EXPECT_GE(seen.elapsedMs, 2400);
    EXPECT_EQ(seen.connections, 1u);
    EXPECT_EQ(seen.requests, 1u);
}

TEST(DeadConnectionLimit, OutageAfterTheUploadWasAcknowledgedKeepsTheConnection) {
    const Seen seen = InPrivateNetwork(OutageDuringAnUpload);
    if (seen.skip[0] != '\0') {
        GTEST_SKIP() << seen.skip;
    }
    ASSERT_EQ(seen.failure[0], '\0') << seen.failure;
    ASSERT_EQ(seen.firstRc, 0);
    EXPECT_EQ(seen.rc, 0) << seen.errorText;
    EXPECT_NE(std::strstr(seen.body, "POST"), nullptr) << seen.body;
    // The outage was waited out on the kept connection.
    EXPECT_GE(seen.elapsedMs, 4000);
    EXPECT_EQ(seen.connections, 1u);
    EXPECT_EQ(seen.requests, 2u);
}

} // namespace
