// The system's socket interface as the transport uses it: the address functions and structures
// (inet_pton, inet_ntop, hostent, pollfd), waiting on c-ares's sockets, and the calls through
// which libcurl's sockets are opened and closed. One implementation per system (posix/,
// windows/).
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

#include <cstddef>

namespace dataaccess {

// Waits until one of the count sockets is ready as asked or timeoutMs passes: the number of
// sockets ready, 0 on the time-out or when a signal interrupted the wait, -1 on failure.
int PollSockets(pollfd* fds, std::size_t count, int timeoutMs) noexcept;

// A new socket that programs started later do not inherit; CURL_SOCKET_BAD on failure.
curl_socket_t OpenSocketNotInherited(int family, int type, int protocol) noexcept;

// Closes the socket; 0 on success.
int CloseSocket(curl_socket_t socket) noexcept;

// Whether the socket has nothing to read and is neither hung up nor failed, looked at without
// waiting.
bool SocketQuiet(curl_socket_t socket) noexcept;

} // namespace dataaccess

#endif
