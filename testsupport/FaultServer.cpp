#include "testsupport/FaultServer.h"

#include "testsupport/Sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds that keep a misbehaving client from holding a connection thread for long.
constexpr std::size_t kHeadLimit = 32 * 1024 * 1024;
constexpr std::chrono::seconds kStepLimit{10}; // one read or send step
constexpr std::chrono::seconds kDrainLimit{2}; // reading after a clean close
// A client that sends nothing for this long after a clean close keeps its connection (a client
// that pools connections closes it only when it next looks at it): stop reading.
constexpr std::chrono::milliseconds kDrainIdle{300};
constexpr std::size_t kChunk = 64 * 1024;

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::size_t HeadEnd(const std::string& received) {
    const std::size_t blank = received.find("\r\n\r\n");
    return blank == std::string::npos ? std::string::npos : blank + 4;
}

// The Content-Length value of a request head; 0 when absent or not a number.
std::size_t ContentLength(const std::string& head) {
    const std::string name = "\r\ncontent-length:";
    std::string lower(head.size(), '\0');
    std::transform(head.begin(), head.end(), lower.begin(), Lower);
    const std::size_t at = lower.find(name);
    if (at == std::string::npos) {
        return 0;
    }
    std::size_t value = 0;
    for (std::size_t i = at + name.size(); i < head.size(); ++i) {
        const char c = head[i];
        if (c == ' ' || c == '\t') {
            continue;
        }
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

int PollMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

// One accepted connection playing its script.
class Player {
public:
    Player(int fd, int stopFd, ConnectionRecord& record, std::atomic<std::size_t>& sentTotal)
        : fd_(fd), stopFd_(stopFd), record_(record), sentTotal_(sentTotal) {}

    void Play(const Script& script) {
        if (script.readHead) {
            ReadHead();
        }
        for (const Step& step : script.steps) {
            if (fd_ < 0 || Stopped()) {
                break;
            }
            switch (step.kind) {
            case Step::Kind::Send:
                if (!SendAll(step.bytes)) {
                    record_.peerGone = true;
                }
                break;
            case Step::Kind::Sleep:
                Sleep(std::chrono::milliseconds(step.count));
                break;
            case Step::Kind::Close:
                CloseCleanly();
                break;
            case Step::Kind::Reset:
                Reset();
                break;
            case Step::Kind::ReadBody:
                ReadBody(std::chrono::milliseconds(step.count));
                break;
            case Step::Kind::Read:
                ReadUntil(record_.received.size() + step.count, Clock::now() + kStepLimit);
                break;
            }
        }
        if (fd_ >= 0) {
            CloseCleanly();
        }
    }

private:
    bool Stopped() const {
        pollfd stop{stopFd_, POLLIN, 0};
        return poll(&stop, 1, 0) > 0;
    }

    // Waits for `events` on the socket; false when the server stops or the deadline passes.
    bool WaitFor(short events, Clock::time_point deadline) {
        for (;;) {
            pollfd fds[2] = {{fd_, events, 0}, {stopFd_, POLLIN, 0}};
            const int ready = poll(fds, 2, PollMs(deadline));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0 || fds[1].revents != 0) {
                return false;
            }
            if (fds[0].revents != 0) {
                return true;
            }
            if (Clock::now() >= deadline) {
                return false;
            }
        }
    }

    // Reads once; false at end of stream, error, stop or deadline.
    bool ReadSome(Clock::time_point deadline) {
        if (!WaitFor(POLLIN, deadline)) {
            return false;
        }
        char buffer[kChunk];
        const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
        if (got > 0) {
            record_.received.append(buffer, static_cast<std::size_t>(got));
            return true;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return true;
        }
        if (got < 0) {
            record_.peerGone = true;
        }
        return false;
    }

    void ReadUntil(std::size_t size, Clock::time_point deadline) {
        while (record_.received.size() < size && ReadSome(deadline)) {
        }
    }

    void ReadHead() {
        const Clock::time_point deadline = Clock::now() + kStepLimit;
        while (HeadEnd(record_.received) == std::string::npos &&
               record_.received.size() < kHeadLimit && ReadSome(deadline)) {
        }
    }

    void ReadBody(std::chrono::milliseconds limit) {
        const std::size_t headEnd = HeadEnd(record_.received);
        if (headEnd == std::string::npos) {
            return;
        }
        const std::size_t length = ContentLength(record_.received.substr(0, headEnd));
        ReadUntil(headEnd + length, Clock::now() + limit);
    }

    bool SendAll(const std::string& bytes) {
        const Clock::time_point deadline = Clock::now() + kStepLimit;
        std::size_t at = 0;
        while (at < bytes.size()) {
            if (!WaitFor(POLLOUT, deadline)) {
                return false;
            }
            const std::size_t count = std::min(kChunk, bytes.size() - at);
            const ssize_t put = send(fd_, bytes.data() + at, count, MSG_NOSIGNAL);
            if (put < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                    continue;
                }
                return false;
            }
            record_.sent.append(bytes, at, static_cast<std::size_t>(put));
            sentTotal_.fetch_add(static_cast<std::size_t>(put));
            at += static_cast<std::size_t>(put);
        }
        return true;
    }

    void Sleep(std::chrono::milliseconds duration) {
        const Clock::time_point deadline = Clock::now() + duration;
        while (Clock::now() < deadline && !Stopped()) {
            pollfd stop{stopFd_, POLLIN, 0};
            poll(&stop, 1, PollMs(deadline));
        }
    }

    // Unread bytes at close would make the kernel send a RST; shutting down the sending side
    // and reading until the client closes or falls silent keeps the close a clean FIN.
    void CloseCleanly() {
        shutdown(fd_, SHUT_WR);
        const Clock::time_point deadline = Clock::now() + kDrainLimit;
        while (ReadSome(std::min(deadline, Clock::now() + kDrainIdle))) {
        }
        close(fd_);
        fd_ = -1;
    }

    void Reset() {
        const linger abort{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close(fd_);
        fd_ = -1;
    }

    int fd_;
    const int stopFd_;
    ConnectionRecord& record_;
    std::atomic<std::size_t>& sentTotal_;
};

} // namespace

Step Step::Send(std::string bytes) {
    Step step;
    step.kind = Kind::Send;
    step.bytes = std::move(bytes);
    return step;
}

Step Step::Sleep(int milliseconds) {
    Step step;
    step.kind = Kind::Sleep;
    step.count = static_cast<std::size_t>(std::max(milliseconds, 0));
    return step;
}

Step Step::Close() {
    Step step;
    step.kind = Kind::Close;
    return step;
}

Step Step::Reset() {
    Step step;
    step.kind = Kind::Reset;
    return step;
}

Step Step::ReadBody(int limitMs) {
    Step step;
    step.kind = Kind::ReadBody;
    step.count = static_cast<std::size_t>(std::max(limitMs, 0));
    return step;
}

Step Step::Read(std::size_t count) {
    Step step;
    step.kind = Kind::Read;
    step.count = count;
    return step;
}

std::string ConnectionRecord::Head() const {
    const std::size_t end = HeadEnd(received);
    return end == std::string::npos ? std::string() : received.substr(0, end);
}

std::string ConnectionRecord::AfterHead() const {
    const std::size_t end = HeadEnd(received);
    return end == std::string::npos ? received : received.substr(end);
}

struct FaultServer::State {
    std::vector<Script> scripts;
    int listenFd = -1;
    int stopPipe[2] = {-1, -1};
    std::uint16_t port = 0;
    std::thread acceptor;
    std::vector<std::thread> players; // touched by the acceptor only, until it is joined

    mutable std::mutex mutex;
    mutable std::condition_variable ended;
    std::vector<std::unique_ptr<ConnectionRecord>> records; // by accept order
    std::vector<bool> done;
    std::size_t accepted = 0;
    std::atomic<std::size_t> sentTotal{0};

    void Accept() {
        for (;;) {
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
            const int ready = poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0 || fds[1].revents != 0) {
                return;
            }
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors, say: wait a little rather than spin on the ready socket.
                pollfd stop{stopPipe[0], POLLIN, 0};
                poll(&stop, 1, 10);
                continue;
            }
            std::size_t index = 0;
            ConnectionRecord* record = nullptr;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                if (accepted >= kMaxConnections) {
                    close(fd);
                    continue;
                }
                index = accepted++;
                records.push_back(std::make_unique<ConnectionRecord>());
                done.push_back(false);
                record = records.back().get();
            }
            const Script& script = scripts[std::min(index, scripts.size() - 1)];
            players.emplace_back([this, fd, index, record, &script] {
                Player(fd, stopPipe[0], *record, sentTotal).Play(script);
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    done[index] = true;
                }
                ended.notify_all();
            });
        }
    }
};

FaultServer::FaultServer(Script script) : FaultServer(std::vector<Script>{std::move(script)}) {}

FaultServer::FaultServer(std::vector<Script> scripts) : state_(std::make_unique<State>()) {
    if (scripts.empty()) {
        throw std::invalid_argument("FaultServer: no script");
    }
    State& s = *state_;
    s.scripts = std::move(scripts);
    if (pipe2(s.stopPipe, O_CLOEXEC) != 0) {
        ThrowErrno("pipe");
    }
    s.listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    if (s.listenFd < 0 ||
        bind(s.listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(s.listenFd, 128) != 0 ||
        getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        const int error = errno;
        if (s.listenFd >= 0) {
            close(s.listenFd);
        }
        close(s.stopPipe[0]);
        close(s.stopPipe[1]);
        errno = error;
        ThrowErrno("FaultServer: listening socket");
    }
    s.port = ntohs(address.sin_port);
    s.acceptor = std::thread([&s] { s.Accept(); });
}

FaultServer::~FaultServer() {
    State& s = *state_;
    // Never read: from now on every poll of the read end reports it ready.
    const char stop = 's';
    if (write(s.stopPipe[1], &stop, 1) != 1) {
        std::terminate(); // without the signal the threads could not be joined
    }
    s.acceptor.join();
    for (std::thread& player : s.players) {
        player.join();
    }
    close(s.listenFd);
    close(s.stopPipe[0]);
    close(s.stopPipe[1]);
}

std::uint16_t FaultServer::Port() const {
    return state_->port;
}

std::string FaultServer::BaseUrl() const {
    return "http://" + HostPort() + "/";
}

std::string FaultServer::HostPort() const {
    return "127.0.0.1:" + std::to_string(state_->port);
}

std::vector<ConnectionRecord> FaultServer::Finished(std::size_t count,
                                                    std::chrono::milliseconds wait) const {
    const State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    const auto endedCount = [&s] {
        return static_cast<std::size_t>(std::count(s.done.begin(), s.done.end(), true));
    };
    s.ended.wait_for(lock, wait, [&] { return endedCount() >= count; });
    std::vector<ConnectionRecord> finished;
    for (std::size_t i = 0; i < s.records.size(); ++i) {
        if (s.done[i]) {
            finished.push_back(*s.records[i]);
        }
    }
    return finished;
}

std::size_t FaultServer::BytesSent() const {
    return state_->sentTotal.load();
}

std::size_t FaultServer::ConnectionCount() const {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->accepted;
}

} // namespace testsupport
