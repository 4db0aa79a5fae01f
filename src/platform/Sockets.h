// The system's socket interface as the transport uses it: the address functions and structures
// (inet_pton, inet_ntop, hostent), and the calls through which libcurl's sockets are opened,
// looked at, limited and closed. One implementation per system (posix/, windows/).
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

// Makes the system give up a connection whose sent data stays unacknowledged for longer than
// the returned number of milliseconds, by its own measure of the link (at least about a second,
// longer where its retransmission timeout is long), failing the socket's reads and writes with a
// time-out. 0: the system offers no such limit, nothing changed.
long LimitUnacknowledged(curl_socket_t socket) noexcept;

// Lifts that limit again; false where the system cannot.
bool ClearUnacknowledgedLimit(curl_socket_t socket) noexcept;

// The bytes of the connection the peer acknowledged so far, into bytes; false where the system
// does not tell.
bool AcknowledgedBytes(curl_socket_t socket, unsigned long long& bytes) noexcept;

// Whether the system tells that the peer acknowledged nothing (no acknowledgement of any kind
// arrived) within the last `ms` milliseconds. False where the system does not tell.
bool NothingAcknowledgedWithin(curl_socket_t socket, long long ms) noexcept;

} // namespace dataaccess

#endif
