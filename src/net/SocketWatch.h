// The sockets of one easy handle's connections, seen through libcurl's open- and close-socket
// callbacks, so that a kept handle can be checked before it serves another call: a connection
// holding input nobody asked for (bytes after a complete reply, a server's 408 on an idle
// connection) or closed by the server would hand that to the next call as its reply. Every
// socket is made close-on-exec as it is created, so that programs the host starts do not
// inherit the connections.
#ifndef DATAACCESS_NET_SOCKETWATCH_H
#define DATAACCESS_NET_SOCKETWATCH_H

#include "http/ResendGuard.h"

#include <curl/curl.h>

#include <vector>

namespace dataaccess {

// Only ever used by the one thread that holds the handle (or closes it).
struct SocketSet {
    std::vector<curl_socket_t> open;
    ResendGuard resend; // told of every close
};

// Sets the callbacks on easy for its next transfer. A connection reports its close to the set
// it was opened with, whenever libcurl closes it: the set must outlive the handle.
void WatchSockets(CURL* easy, SocketSet& set);

// Whether every socket of the set is quiet: no input waiting, not hung up, no error. Never
// blocks.
bool SocketsQuiet(const SocketSet& set) noexcept;

} // namespace dataaccess

#endif
