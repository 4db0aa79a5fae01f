// fork() while other threads set the trace hook, trace and make calls: the child traces,
// requests and uploads like any process, whatever lock another thread of the parent held.
#include "host/HostCalls.h"
#include "host/ThreadLoops.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::atomic<int> g_childLines{0};

void CountLine(const char*, int, void*) {
    g_childLines.fetch_add(1);
}

void Ignore(const char*, int, void*) {}

// In the child: a traced request and a traced upload. 0 when all went well.
int ChildWork(const std::string& baseUrl, const std::string& file) {
    SetTraceCallBack(CountLine, nullptr);
    const int request = hosttest::Request(SP7_V3_DEVICES_INFO, CApiParam(), baseUrl).rc;
    const int upload =
        hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD, CApiParam(), baseUrl, file.c_str()).rc;
    SetTraceCallBack(nullptr, nullptr);
    return (request != RC_OK) * 1 + (upload != 0) * 2 + (g_childLines.load() == 0) * 4;
}

// Forks, lets the child work and waits for it, at most 20 s: a child that hangs is killed.
// Returns the child's exit status, or -1 when it hung, -2 when it died of a signal.
int ForkAndWork(const std::string& baseUrl, const std::string& file) {
    const pid_t child = fork();
    if (child < 0) {
        return -3;
    }
    if (child == 0) {
        _exit(ChildWork(baseUrl, file));
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(1ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// The test server in a process of its own, forked before the test starts any thread: the
// threads that serve the children then never allocate in the process that forks them.
class ServerProcess {
public:
    ServerProcess() {
        int ports[2];
        int stop[2];
        if (pipe(ports) != 0 || pipe(stop) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ports[0]);
            close(stop[1]);
            {
                testsupport::TestServer server;
                const std::uint16_t port = server.Port();
                static_cast<void>(write(ports[1], &port, sizeof port) == sizeof port);
                char end = 0;
                static_cast<void>(read(stop[0], &end, 1)); // returns once the test closed stop
            }
            _exit(0);
        }
        close(ports[1]);
        close(stop[0]);
        stop_ = stop[1];
        if (pid_ > 0 && read(ports[0], &port_, sizeof port_) != sizeof port_) {
            port_ = 0;
        }
        close(ports[0]);
    }
    ~ServerProcess() {
        close(stop_);
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
        }
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    std::uint16_t Port() const { return port_; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    pid_t pid_ = -1;
    int stop_ = -1;
    std::uint16_t port_ = 0;
};

#if defined(__SANITIZE_ADDRESS__)
// GCC 12's AddressSanitizer holds no lock of its allocator across fork(): a child forked while
// another thread allocates may hang in its first malloc, whatever the library does.
constexpr bool kOthersMayAllocate = false;
#else
constexpr bool kOthersMayAllocate = true;
#endif

// ctest runs each test in a process of its own, so the first forks come before the library's
// first call: the handlers are there from the start.
TEST(Fork, ChildTracesRequestsAndUploadsWhateverOtherThreadsDo) {
    const ServerProcess server;
    ASSERT_NE(server.Port(), 0);
    const std::string file = testsupport::WriteTempFile("fork-upload.bin", "fork");
    struct Phase {
        const char* what;
        bool traffic; // other threads also make traced calls
        int forks;
    };
    for (const Phase phase : {Phase{"hook set and cleared, no call yet", false, 40},
                              Phase{"and traced calls", true, 60}}) {
        SCOPED_TRACE(phase.what);
        if (phase.traffic && !kOthersMayAllocate) {
            continue;
        }
        const hosttest::Loops setters(3, 200000, [] {
            SetTraceCallBack(Ignore, nullptr);
            SetTraceCallBack(nullptr, nullptr);
        });
        const hosttest::Loops traffic(phase.traffic ? 3 : 0, 5000, [&] {
            hosttest::Request(SP7_BASE, CApiParam(), server.BaseUrl());
        });
        std::this_thread::sleep_for(20ms);
        int hung = 0;
        int failed = 0;
        for (int i = 0; i < phase.forks && hung == 0; ++i) {
            const int status = ForkAndWork(server.BaseUrl(), file);
            hung += status == -1;
            failed += status != 0 && status != -1;
        }
        EXPECT_EQ(hung, 0) << "children that hung";
        EXPECT_EQ(failed, 0) << "children whose calls failed";
    }
}

} // namespace
