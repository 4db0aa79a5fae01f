// The system's socket calls that SocketWatch needs, one small function each, so that each
// platform has its own file of them (SocketCallsPosix.cpp).
#ifndef DATAACCESS_TRANSPORT_SOCKETCALLS_H
#define DATAACCESS_TRANSPORT_SOCKETCALLS_H

#include <curl/curl.h>

namespace dataaccess {

// A new socket that programs started later do not inherit; CURL_SOCKET_BAD on failure.
curl_socket_t OpenSocketNotInherited(int family, int type, int protocol) noexcept;

// Closes the socket; 0 on success.
int CloseSocket(curl_socket_t socket) noexcept;

// Whether the socket has nothing to read and is neither hung up nor failed, looked at without
// waiting.
bool SocketQuiet(curl_socket_t socket) noexcept;

} // namespace dataaccess

#endif
