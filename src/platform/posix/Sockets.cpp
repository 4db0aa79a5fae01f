#include "platform/Sockets.h"

#include "runtime/Tunables.h"

#include <netinet/in.h>
#include <linux/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace dataaccess {

curl_socket_t OpenSocketNotInherited(int family, int type, int protocol) noexcept {
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

int CloseSocket(curl_socket_t socket) noexcept {
    return ::close(socket);
}

bool SocketQuiet(curl_socket_t socket) noexcept {
    pollfd watched{socket, POLLIN, 0};
    // Readable covers bytes and the server's close (end of stream); POLLHUP, POLLERR and
    // POLLNVAL come whatever was asked.
    return ::poll(&watched, 1, 0) == 0;
}

namespace {

bool TcpInfoOf(curl_socket_t socket, tcp_info& info) noexcept {
    info = tcp_info{};
    socklen_t size = sizeof info;
    return ::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) == 0;
}

} // namespace

// TCP_USER_TIMEOUT: the kernel ends the connection (ETIMEDOUT) once its oldest unacknowledged
// segment was first sent longer ago than the limit. The link's retransmission timeout as TCP
// measured it so far sets how long that is.
long LimitUnacknowledged(curl_socket_t socket) noexcept {
    tcp_info info;
    long rtoMs = 0;
    if (TcpInfoOf(socket, info)) {
        rtoMs = static_cast<long>(info.tcpi_rto / 1000);
    }
    const unsigned limit =
        static_cast<unsigned>(std::max(kLeastUnacknowledgedMs, kRetransmissionTimeouts * rtoMs));
    if (::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, sizeof limit) != 0) {
        return 0;
    }
    return static_cast<long>(limit);
}

bool ClearUnacknowledgedLimit(curl_socket_t socket) noexcept {
    const unsigned none = 0;
    return ::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &none, sizeof none) == 0;
}

bool AcknowledgedBytes(curl_socket_t socket, unsigned long long& bytes) noexcept {
    tcp_info info;
    if (!TcpInfoOf(socket, info)) {
        return false;
    }
    bytes = info.tcpi_bytes_acked;
    return true;
}

// tcpi_last_ack_recv: milliseconds since the last acknowledgement the socket processed, which
// a reset does not count as.
bool NothingAcknowledgedWithin(curl_socket_t socket, long long ms) noexcept {
    tcp_info info;
    return TcpInfoOf(socket, info) && static_cast<long long>(info.tcpi_last_ack_recv) > ms;
}

} // namespace dataaccess
