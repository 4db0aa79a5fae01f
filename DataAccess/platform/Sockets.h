// The system's socket interface as the name resolver uses it: the address functions and
// structures (inet_pton, inet_ntop, hostent, pollfd) and waiting on c-ares's sockets.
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

#include <cstddef>

namespace dataaccess {

// Waits until one of the count sockets is ready as asked or timeoutMs passes: the number of
// sockets ready, 0 on the time-out or when a signal interrupted the wait, -1 on failure.
int PollSockets(pollfd* fds, std::size_t count, int timeoutMs) noexcept;

} // namespace dataaccess

#endif
