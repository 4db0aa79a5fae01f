#include "platform/Sockets.h"

#include "runtime/Tunables.h"

#include <ws2ipdef.h>

// The Windows SDK's value (ws2ipdef.h); mingw-w64's headers leave it out.
#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif

namespace dataaccess {

// Overlapped, as socket() makes them.
curl_socket_t OpenSocketNotInherited(int family, int type, int protocol) noexcept {
    return ::WSASocketW(family, type, protocol, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

int CloseSocket(curl_socket_t socket) noexcept {
    return ::closesocket(socket);
}

bool SocketQuiet(curl_socket_t socket) noexcept {
    pollfd watched{socket, POLLRDNORM, 0};
    // Readable covers bytes and the server's close; POLLHUP and POLLERR come whatever was asked.
    return ::WSAPoll(&watched, 1, 0) == 0;
}

// TCP_MAXRT: the longest time TCP retransmits before it ends the connection.
long LimitUnacknowledged(curl_socket_t socket) noexcept {
    const DWORD seconds = kUnacknowledgedSeconds;
    if (::setsockopt(socket, IPPROTO_TCP, TCP_MAXRT, reinterpret_cast<const char*>(&seconds),
                     sizeof seconds) != 0) {
        return 0;
    }
    return static_cast<long>(seconds) * 1000;
}

// TCP_MAXRT has no value that restores the system's own retransmission rule.
bool ClearUnacknowledgedLimit(curl_socket_t) noexcept {
    return false;
}

// Windows tells no acknowledged byte count through a socket option.
bool AcknowledgedBytes(curl_socket_t, unsigned long long&) noexcept {
    return false;
}

// Windows tells no time of the last acknowledgement.
bool NothingAcknowledgedWithin(curl_socket_t, long long) noexcept {
    return false;
}

} // namespace dataaccess
