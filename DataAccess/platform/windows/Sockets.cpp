#include "platform/Sockets.h"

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

} // namespace dataaccess
