#include "Interrupt.h"

#include <DataAccess/DataAccess.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace tool {
namespace {

constexpr char kInterruptByte = 'i';
constexpr char kQuitByte = 'q';
// A cancel that comes before the call has begun does not reach it: until the call has ended,
// the watcher cancels again at this pace.
constexpr int kRecancelMs = 20;

// Shared with the signal handler, which may run on any thread of the process.
std::atomic<bool> g_interrupted{false};
std::atomic<int> g_wakeFd{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

void OnInterrupt(int) {
    const int savedErrno = errno;
    g_interrupted.store(true);
    const int fd = g_wakeFd.load();
    if (fd >= 0) {
        const char byte = kInterruptByte;
        [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

CancelOnInterrupt::CancelOnInterrupt(std::string tag) : tag_(std::move(tag)) {
    g_interrupted.store(false);
    if (pipe2(pipe_, O_CLOEXEC) != 0) {
        std::perror("dataaccess: Ctrl-C will not cancel the call: pipe");
        return;
    }
    // The handler must never block on a full pipe.
    fcntl(pipe_[1], F_SETFL, fcntl(pipe_[1], F_GETFL) | O_NONBLOCK);
    g_wakeFd.store(pipe_[1]);
    watcher_ = std::thread([this] { Watch(); });
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    installed_ = sigaction(SIGINT, &action, &previous_) == 0;
}

CancelOnInterrupt::~CancelOnInterrupt() {
    if (installed_) {
        sigaction(SIGINT, &previous_, nullptr);
    }
    if (watcher_.joinable()) {
        const char byte = kQuitByte;
        while (write(pipe_[1], &byte, 1) < 0 && errno == EINTR) {
        }
        watcher_.join();
    }
    g_wakeFd.store(-1);
    for (const int fd : pipe_) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void CancelOnInterrupt::Watch() {
    bool cancelling = false;
    for (;;) {
        pollfd wake{pipe_[0], POLLIN, 0};
        const int ready = poll(&wake, 1, cancelling ? kRecancelMs : -1);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        char byte = 0;
        if (ready > 0 && read(pipe_[0], &byte, 1) == 1) {
            if (byte == kQuitByte) {
                return;
            }
            cancelling = cancelling || byte == kInterruptByte;
        }
        if (cancelling) {
            CancelCalls(tag_.c_str());
        }
    }
}

bool Interrupted() {
    return g_interrupted.load();
}

int StatusUnlessInterrupted(int status) {
    if (!Interrupted()) {
        return status;
    }
    std::fflush(nullptr);
    std::signal(SIGINT, SIG_DFL);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
    std::raise(SIGINT);
    _exit(128 + SIGINT); // not reached: the default disposition ends the process
}

} // namespace tool
