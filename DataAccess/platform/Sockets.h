// The system's socket interface as the transport uses it: the address functions and structures
// (inet_pton, inet_ntop, hostent), and the calls through which libcurl's sockets are opened,
// looked at and closed. One implementation per system (posix/, windows/).
#ifndef DATAACCESS_PLATFORM_SOCKETS_H
#define DATAACCESS_PLATFORM_SOCKETS_H

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#endif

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
