#include "platform/Sockets.h"

#include <sys/socket.h>
#include <unistd.h>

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

} // namespace dataaccess
