#include "testsupport/FaultServer.h"

#include "testsupport/Sockets.h"
#include "testsupport/TestPki.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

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

// Index just past the blank line, or npos while the head is incomplete: in "GET /
// HTTP/1.1\r\n\r\n" the match is at 14 and the result is 18.
std::size_t HeadEnd(const std::string& received) {
    const std::size_t blank = received.find("\r\n\r\n");
    return blank == std::string::npos ? std::string::npos : blank + 4;
}

// The Content-Length value of a request head; 0 when absent or not a number.
std::size_t ContentLength(const std::string& head) {
    // The leading line break ties the match to the start of a header line, so "X-Content-Length:"
    // does not match. The lower-case copy has the head's length, so positions fit both.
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
        // "42" followed by CR gives 4, then 4 * 10 + 2 = 42; the CR ends the loop.
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

// Milliseconds for one poll, from 0 to 1000: with 2.5 s left, waits of 1000, 1000 and about 500
// follow. A negative result would make poll wait without limit. Since a poll can time out before
// the deadline, callers check the clock themselves.
int PollMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
};
struct SslDeleter {
    void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};
using SslContext = std::unique_ptr<SSL_CTX, SslCtxDeleter>;

// A server context with the test PKI's server certificate; null when OpenSSL fails.
SslContext MakeServerContext() {
    SslContext ctx(SSL_CTX_new(TLS_server_method()));
    const CertAndKey& pair = GetTestPki().server;
    BIO* certBio = BIO_new_mem_buf(pair.certPem.data(), static_cast<int>(pair.certPem.size()));
    BIO* keyBio = BIO_new_mem_buf(pair.keyPem.data(), static_cast<int>(pair.keyPem.size()));
    X509* cert =
        certBio != nullptr ? PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY* key =
        keyBio != nullptr ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
    const bool ok = ctx && cert != nullptr && key != nullptr &&
                    SSL_CTX_use_certificate(ctx.get(), cert) == 1 &&
                    SSL_CTX_use_PrivateKey(ctx.get(), key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(certBio);
    BIO_free(keyBio);
    if (!ok) {
        return nullptr;
    }
    // Partial writes let SSL_write return after part of the data, so SendAll sees progress; a
    // retry may pass a different buffer address.
    SSL_CTX_set_mode(ctx.get(),
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return ctx;
}

// One accepted connection playing its script.
class Player {
public:
    // Takes over the socket: Play closes it on every path and sets fd_ to -1. The record and the
    // counter are references that must outlive the player; tls may be null, in which case
    // Handshake fails.
    Player(int fd, int stopFd, ConnectionRecord& record, std::atomic<std::size_t>& sentTotal,
           SSL_CTX* tls)
        : fd_(fd), stopFd_(stopFd), record_(record), sentTotal_(sentTotal), tls_(tls) {}

    void Play(const Script& script) {
        if (script.tls && !Handshake()) {
            Reset();
            return;
        }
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
            case Step::Kind::ReadNext:
                ReadNext(std::chrono::milliseconds(step.count));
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
            // Also true for an error or hang-up, which the following read or send then reports.
            if (fds[0].revents != 0) {
                return true;
            }
            if (Clock::now() >= deadline) {
                return false;
            }
        }
    }

    bool Handshake() {
        if (tls_ == nullptr) {
            return false;
        }
        ssl_.reset(SSL_new(tls_));
        if (!ssl_ || SSL_set_fd(ssl_.get(), fd_) != 1) {
            return false;
        }
        // One deadline for the whole exchange, so a client that trickles bytes cannot stretch it.
        const Clock::time_point deadline = Clock::now() + kStepLimit;
        for (;;) {
            const int done = SSL_accept(ssl_.get());
            if (done == 1) {
                return true;
            }
            const int error = SSL_get_error(ssl_.get(), done);
            if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) ||
                !WaitFor(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
                ERR_clear_error();
                return false;
            }
        }
    }

    // One read of the stream: bytes (> 0), 0 at its end, < 0 with errno set (EAGAIN: try
    // again once readable).
    ssize_t Receive(char* buffer, std::size_t size) {
        if (!ssl_) {
            return recv(fd_, buffer, size, 0);
        }
        const int got = SSL_read(ssl_.get(), buffer, static_cast<int>(size));
        if (got > 0) {
            return got;
        }
        // SSL_get_error consults OpenSSL's per-thread error queue, so it comes before the
        // clearing; leftovers would distort the verdict on a later call.
        const int error = SSL_get_error(ssl_.get(), got);
        ERR_clear_error();
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            errno = EAGAIN;
            return -1;
        }
        // The client's close_notify counts as a regular end; any other failure, a bare TCP close
        // included, is reported as a reset.
        if (error == SSL_ERROR_ZERO_RETURN) {
            return 0;
        }
        errno = ECONNRESET;
        return -1;
    }

    ssize_t Transmit(const char* bytes, std::size_t size) {
        if (!ssl_) {
            // With MSG_NOSIGNAL, writing to a closed connection gives EPIPE instead of a SIGPIPE
            // that would end the test process.
            return send(fd_, bytes, size, MSG_NOSIGNAL);
        }
        const int put = SSL_write(ssl_.get(), bytes, static_cast<int>(size));
        if (put > 0) {
            return put;
        }
        const int error = SSL_get_error(ssl_.get(), put);
        ERR_clear_error();
        errno = error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? EAGAIN : EPIPE;
        return -1;
    }

    // Reads once; false at end of stream, error, stop or deadline.
    bool ReadSome(Clock::time_point deadline) {
        // Decrypted bytes may wait inside TLS while the socket has nothing more.
        if ((!ssl_ || SSL_pending(ssl_.get()) == 0) && !WaitFor(POLLIN, deadline)) {
            return false;
        }
        char buffer[kChunk];
        const ssize_t got = Receive(buffer, sizeof buffer);
        if (got > 0) {
            record_.received.append(buffer, static_cast<std::size_t>(got));
            return true;
        }
        // Nothing was added, yet the result is true: the caller's loop comes back and WaitFor
        // applies the deadline. In TLS this happens when only part of a record has arrived.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return true;
        }
        // A regular end of stream (0) stops the reading without marking the peer as gone.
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
        // The target is a total: head 200 and length 50 ask for 250, so with 220 already there 30
        // more are awaited. Without a Content-Length the target is the head itself and nothing is
        // read.
        ReadUntil(headEnd + length, Clock::now() + limit);
    }

    // Where the whole request starting at `from` ends; npos while it has not all arrived.
    std::size_t RequestEnd(std::size_t from) const {
        const std::size_t blank = record_.received.find("\r\n\r\n", from);
        if (blank == std::string::npos) {
            return std::string::npos;
        }
        const std::size_t end =
            blank + 4 + ContentLength(record_.received.substr(from, blank + 4 - from));
        return end <= record_.received.size() ? end : std::string::npos;
    }

    void ReadNext(std::chrono::milliseconds limit) {
        const Clock::time_point deadline = Clock::now() + limit;
        if (nextFrom_ == 0) {
            while ((nextFrom_ = RequestEnd(0)) == std::string::npos && ReadSome(deadline)) {
            }
            if (nextFrom_ == std::string::npos) {
                nextFrom_ = 0;
                return;
            }
        }
        std::size_t end = std::string::npos;
        while ((end = RequestEnd(nextFrom_)) == std::string::npos && ReadSome(deadline)) {
        }
        if (end != std::string::npos) {
            nextFrom_ = end;
        }
    }

    bool SendAll(const std::string& bytes) {
        const Clock::time_point deadline = Clock::now() + kStepLimit;
        std::size_t at = 0;
        while (at < bytes.size()) {
            if (!WaitFor(POLLOUT, deadline)) {
                return false;
            }
            const std::size_t count = std::min(kChunk, bytes.size() - at);
            const ssize_t put = Transmit(bytes.data() + at, count);
            if (put < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                    continue;
                }
                return false;
            }
            // Only what the connection accepted is recorded, so a send cut short shows how far it
            // got.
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
        if (ssl_) {
            SSL_shutdown(ssl_.get()); // close_notify; the client's is not waited for
            ERR_clear_error();
        }
        // After this nothing can be sent, so close_notify has to go first.
        shutdown(fd_, SHUT_WR);
        const Clock::time_point deadline = Clock::now() + kDrainLimit;
        // Each read waits up to 300 ms but not past the 2 s total: a client still sending at 1.9 s
        // gets 100 ms more. What arrives is added to the record too.
        while (ReadSome(std::min(deadline, Clock::now() + kDrainIdle))) {
        }
        ssl_.reset();
        close(fd_);
        fd_ = -1;
    }

    void Reset() {
        ssl_.reset();
        // Linger on with a zero timeout makes close drop unsent data and send RST; no close_notify
        // goes out before it.
        const linger abort{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close(fd_);
        fd_ = -1;
    }

    int fd_;
    const int stopFd_;
    ConnectionRecord& record_;
    std::atomic<std::size_t>& sentTotal_;
    SSL_CTX* tls_;
    std::unique_ptr<SSL, SslDeleter> ssl_;
    std::size_t nextFrom_ = 0; // where the request after those ReadNext read starts; 0: none yet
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
    // The count is unsigned, so a negative pause becomes 0 here instead of a huge number.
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

Step Step::ReadNext(int limitMs) {
    Step step;
    step.kind = Kind::ReadNext;
    step.count = static_cast<std::size_t>(limitMs);
    return step;
}

Step Step::Read(std::size_t count) {
    Step step;
    step.kind = Kind::Read;
    step.count = count;
    return step;
}

// Empty until the blank line has arrived; AfterHead then returns everything received, so the two
// together always give the full stream.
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
    SslContext tls; // when a script speaks TLS
    int listenFd = -1;
    int stopPipe[2] = {-1, -1};
    std::uint16_t port = 0;
    std::thread acceptor;
    std::vector<std::thread> players; // touched by the acceptor only, until it is joined

    // Guards the records, the done flags and the accepted count. Mutable because Finished locks
    // and waits through a const State.
    mutable std::mutex mutex;
    mutable std::condition_variable ended;
    // Held by pointer, so a record stays in place while its player writes to it and the vector
    // grows.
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
            // The new socket is non-blocking, so a player waits in poll, where it also sees the
            // stop pipe, and not inside recv or send.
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
            // The last script serves the connections beyond the list: with two scripts, indexes 0,
            // 1 and 5 get scripts 0, 1 and 1. The reference stays valid because the list does not
            // change once the acceptor runs.
            const Script& script = scripts[std::min(index, scripts.size() - 1)];
            players.emplace_back([this, fd, index, record, &script] {
                Player(fd, stopPipe[0], *record, sentTotal, tls.get()).Play(script);
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    // Setting the flag under the mutex makes the player's unlocked writes to the
                    // record visible to Finished, so it has to come after Play.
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
    if (std::any_of(s.scripts.begin(), s.scripts.end(), [](const Script& c) { return c.tls; })) {
        s.tls = MakeServerContext();
        if (!s.tls) {
            throw std::runtime_error("FaultServer: no TLS context");
        }
    }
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
        // Saved because close may overwrite it before ThrowErrno reports it. The descriptors are
        // plain integers, so they are closed by hand here.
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
    // The acceptor goes first, since it adds to players; the descriptors are closed only after
    // every thread that polls them has ended.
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

std::string FaultServer::TlsUrl() const {
    return "https://" + HostPort() + "/";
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
    // Waits until enough connections have ended or the time is up, with the mutex released
    // meanwhile. The result holds every ended connection in accept order, so it may be shorter or
    // longer than count: with 0 and 2 done and 1 still playing, records 0 and 2 are returned.
    s.ended.wait_for(lock, wait, [&] { return endedCount() >= count; });
    std::vector<ConnectionRecord> finished;
    for (std::size_t i = 0; i < s.records.size(); ++i) {
        if (s.done[i]) {
            finished.push_back(*s.records[i]);
        }
    }
    return finished;
}

// Includes connections still playing, unlike Finished.
std::size_t FaultServer::BytesSent() const {
    return state_->sentTotal.load();
}

std::size_t FaultServer::ConnectionCount() const {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->accepted;
}

} // namespace testsupport
