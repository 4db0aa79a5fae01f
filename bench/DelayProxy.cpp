#include "DelayProxy.h"

#include "testsupport/Sockets.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::UniqueFd;

constexpr std::size_t kReadSize = 64 * 1024;
// A side is not read while this much of what it sent waits in the relay, so that a receiver
// that stops reading holds its sender back, as TCP's window would.
constexpr std::size_t kMaxHeld = 8 * 1024 * 1024;

std::runtime_error SystemError(const char* what) {
    return std::runtime_error(std::string("delay proxy: ") + what + ": " + std::strerror(errno));
}

// Both relayed sockets send each write at once: the relay's own batching must not add delay.
void SetNoDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A connection to the target, non-blocking once connected; not valid when it cannot be made.
UniqueFd ConnectTarget(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = testsupport::Loopback(port);
    if (!fd.Valid() ||
        ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) | O_NONBLOCK) != 0) {
        return UniqueFd();
    }
    SetNoDelay(fd.Get());
    return fd;
}

struct Chunk {
    Clock::time_point due;
    std::string bytes; // empty: the end of the source's stream, passed on as a FIN
};

// One direction of a connection: what one side sent, held until due, in arrival order.
struct Direction {
    std::deque<Chunk> chunks;
    std::size_t sentOfFront = 0; // bytes of the front chunk already written
    std::size_t held = 0;        // bytes waiting, over all chunks
    Clock::time_point lastDue{};
    bool sourceEnded = false; // the source's end (or an error) has been read
    bool delivered = false;   // that end has been passed on: the destination's writing is shut
    bool blocked = false;     // the destination's buffer was full: wait until it is writable

    bool Reading() const { return !sourceEnded && held < kMaxHeld; }
};

struct Connection {
    UniqueFd client;
    UniqueFd server;
    Direction up;         // client to server
    Direction down;       // server to client
    bool started = false; // a chunk has arrived; the first one also waits out the handshake
    bool broken = false;  // a write failed: both sides are closed at once

    bool Done() const { return broken || (up.delivered && down.delivered); }
};

short Events(const Direction& from, const Direction& to) {
    return static_cast<short>((from.Reading() ? POLLIN : 0) | (to.blocked ? POLLOUT : 0));
}

// Writes the chunks of `d` that are due to `fd`; false when the destination is gone.
bool Deliver(int fd, Direction& d, Clock::time_point now) {
    while (!d.blocked && !d.chunks.empty() && d.chunks.front().due <= now) {
        Chunk& chunk = d.chunks.front();
        if (chunk.bytes.empty()) {
            ::shutdown(fd, SHUT_WR); // fails only when the peer is gone already
            d.delivered = true;
            d.chunks.clear();
            return true;
        }
        const ssize_t n = ::send(fd, chunk.bytes.data() + d.sentOfFront,
                                 chunk.bytes.size() - d.sentOfFront, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                d.blocked = true;
                return true;
            }
            return false;
        }
        d.sentOfFront += static_cast<std::size_t>(n);
        if (d.sentOfFront == chunk.bytes.size()) {
            d.held -= chunk.bytes.size();
            d.sentOfFront = 0;
            d.chunks.pop_front();
        }
    }
    return true;
}

std::optional<Clock::time_point> NextDue(const Direction& d) {
    if (d.blocked || d.chunks.empty()) {
        return std::nullopt;
    }
    return d.chunks.front().due;
}

} // namespace

struct DelayProxy::State {
    std::uint16_t targetPort = 0;
    std::chrono::microseconds rtt{};
    UniqueFd listener;
    UniqueFd wake; // an eventfd: written once to stop the loop
    std::uint16_t port = 0;
    std::atomic<std::size_t> accepted{0};
    std::atomic<std::size_t> open{0};
    std::vector<std::unique_ptr<Connection>> connections; // the loop's thread only
    std::vector<char> buffer = std::vector<char>(kReadSize);
    std::thread loop;

    // Reads once from `fd` into `d`, held for half the round trip from now (plus the handshake
    // for the connection's first chunk), and never before what the same side sent earlier.
    void Receive(Connection& c, int fd, Direction& d, Clock::time_point now) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return;
        }
        Clock::time_point due = now + rtt / 2;
        if (!c.started) {
            due += rtt;
            c.started = true;
        }
        due = std::max(due, d.lastDue);
        d.lastDue = due;
        if (n > 0) {
            d.chunks.push_back({due, std::string(buffer.data(), static_cast<std::size_t>(n))});
            d.held += static_cast<std::size_t>(n);
        } else {
            // The end of the stream, or a reset: either way the other side gets a FIN.
            d.sourceEnded = true;
            d.chunks.push_back({due, std::string()});
        }
    }

    void AcceptAll() {
        for (;;) {
            const int fd =
                ::accept4(listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return; // nothing more to accept (or out of descriptors: try next round)
            }
            ++accepted;
            auto c = std::make_unique<Connection>();
            c->client.Reset(fd);
            c->server = ConnectTarget(targetPort);
            if (!c->server.Valid()) {
                continue; // the client's connection is closed with c
            }
            SetNoDelay(fd);
            connections.push_back(std::move(c));
        }
    }

    void Run() {
        std::vector<pollfd> fds;
        for (;;) {
            fds.clear();
            fds.push_back({wake.Get(), POLLIN, 0});
            fds.push_back({listener.Get(), POLLIN, 0});
            std::optional<Clock::time_point> next;
            for (const auto& c : connections) {
                const short client = Events(c->up, c->down);
                const short server = Events(c->down, c->up);
                // A descriptor with nothing to wait for is left out: a closed peer would
                // otherwise report POLLHUP on every round.
                fds.push_back({client != 0 ? c->client.Get() : -1, client, 0});
                fds.push_back({server != 0 ? c->server.Get() : -1, server, 0});
                for (const Direction* d : {&c->up, &c->down}) {
                    const auto due = NextDue(*d);
                    if (due && (!next || *due < *next)) {
                        next = due;
                    }
                }
            }
            timespec wait{};
            if (next) {
                const auto left = std::max(Clock::duration::zero(), *next - Clock::now()) +
                                  std::chrono::microseconds(1);
                const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
                wait.tv_sec = static_cast<time_t>(seconds.count());
                wait.tv_nsec = static_cast<long>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
            }
            if (::ppoll(fds.data(), fds.size(), next ? &wait : nullptr, nullptr) < 0 &&
                errno != EINTR) {
                return;
            }
            if (fds[0].revents != 0) {
                return;
            }

            Clock::time_point now = Clock::now();
            for (std::size_t i = 0; i < connections.size(); ++i) {
                Connection& c = *connections[i];
                const short client = fds[2 + 2 * i].revents;
                const short server = fds[3 + 2 * i].revents;
                // Readiness and errors alike: the next write or read tells which.
                if (client != 0) {
                    c.down.blocked = false;
                }
                if (server != 0) {
                    c.up.blocked = false;
                }
                if (client != 0 && c.up.Reading()) {
                    Receive(c, c.client.Get(), c.up, now);
                }
                if (server != 0 && c.down.Reading()) {
                    Receive(c, c.server.Get(), c.down, now);
                }
            }
            now = Clock::now();
            for (const auto& c : connections) {
                if (!Deliver(c->server.Get(), c->up, now) ||
                    !Deliver(c->client.Get(), c->down, now)) {
                    c->broken = true;
                }
            }
            connections.erase(std::remove_if(connections.begin(), connections.end(),
                                             [](const auto& c) { return c->Done(); }),
                              connections.end());
            if (fds[1].revents != 0) {
                AcceptAll();
            }
            open = connections.size();
        }
    }
};

DelayProxy::DelayProxy(std::uint16_t targetPort, std::chrono::microseconds rtt)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.targetPort = targetPort;
    s.rtt = rtt;
    s.wake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (s.wake.Get() < 0) {
        throw SystemError("eventfd");
    }
    s.listener.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in address = testsupport::Loopback(0);
    socklen_t length = sizeof address;
    if (s.listener.Get() < 0 ||
        ::bind(s.listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0 ||
        ::listen(s.listener.Get(), SOMAXCONN) != 0 ||
        ::getsockname(s.listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw SystemError("listen on 127.0.0.1");
    }
    s.port = ntohs(address.sin_port);
    s.loop = std::thread([&s] { s.Run(); });
}

DelayProxy::~DelayProxy() {
    const std::uint64_t one = 1;
    if (::write(state_->wake.Get(), &one, sizeof one) != sizeof one) {
        // An eventfd below its maximum always takes the write; nothing else can stop the loop.
        std::terminate();
    }
    state_->loop.join();
}

std::uint16_t DelayProxy::Port() const {
    return state_->port;
}

std::string DelayProxy::BaseUrl(bool tls) const {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port()) + "/";
}

std::chrono::microseconds DelayProxy::Rtt() const {
    return state_->rtt;
}

std::size_t DelayProxy::ConnectionsAccepted() const {
    return state_->accepted;
}

std::size_t DelayProxy::OpenConnections() const {
    return state_->open;
}

} // namespace bench
