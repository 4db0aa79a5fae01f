#include "testsupport/StuckListener.h"

#include "testsupport/Sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

namespace testsupport {

namespace {

// A loopback handshake is done within the connect call or microseconds after it; one that has
// not completed after this long is being dropped.
constexpr int kHandshakeWaitMs = 200;
// Connections to queue before giving up on the backlog ever filling.
constexpr int kMaxFillers = 8;

// Starts a non-blocking connect and waits up to kHandshakeWaitMs for it. The socket is
// returned when it connected; an invalid one when the connect is still in progress.
UniqueFd ConnectOrPending(std::uint16_t port) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        ThrowErrno("StuckListener: socket");
    }
    const sockaddr_in address = Loopback(port);
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return fd;
    }
    if (errno != EINPROGRESS) {
        ThrowErrno("StuckListener: connect");
    }
    pollfd wait{fd.Get(), POLLOUT, 0};
    int ready;
    while ((ready = poll(&wait, 1, kHandshakeWaitMs)) < 0 && errno == EINTR) {
    }
    if (ready == 0) {
        return UniqueFd(); // pending; closing it withdraws the SYN
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (ready < 0 || getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        ThrowErrno("StuckListener: connect");
    }
    if (error != 0) {
        errno = error;
        ThrowErrno("StuckListener: connect");
    }
    return fd;
}

} // namespace

StuckListener::StuckListener() : listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (!listener_.Valid()) {
        ThrowErrno("StuckListener: socket");
    }
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    if (bind(listener_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        listen(listener_.Get(), 0) != 0) {
        ThrowErrno("StuckListener: listen");
    }
    port_ = ntohs(address.sin_port);
    // Queue connections until one no longer completes: from then on every SYN is dropped.
    for (int i = 0; i < kMaxFillers; ++i) {
        UniqueFd filler = ConnectOrPending(port_);
        if (!filler.Valid()) {
            return;
        }
        fillers_.push_back(std::move(filler));
    }
    throw std::runtime_error("StuckListener: connects to a full backlog still complete");
}

std::string StuckListener::HostPort() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string StuckListener::BaseUrl() const {
    return "http://" + HostPort() + "/";
}

} // namespace testsupport
