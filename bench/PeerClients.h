// The clients of the peer comparison, each making the benchmarks' GET (the action's path and
// query, one Accept header line) on a connection it keeps: the library, raw libcurl resetting
// one handle before every request, cpp-httplib with keep-alive, curl's command line with many
// URLs in one run, and a client that writes the request and reads the reply on a plain (or TLS)
// socket, doing nothing else: the floor.
#ifndef DATAACCESS_BENCH_PEERCLIENTS_H
#define DATAACCESS_BENCH_PEERCLIENTS_H

#include <cstddef>
#include <functional>
#include <string>

namespace bench {

struct PeerTarget {
    bool https = false;
    int port = 0;
    std::string caFile;     // trusted for HTTPS
    std::string pathPrefix; // "/" or the large file's prefix
    std::size_t bodyBytes = 0;

    std::string Base() const; // the library's base address: scheme, host, port, prefix
    std::string Url() const;  // what every client asks for
};

// One warm request: empty when the reply came with the whole body, otherwise what happened.
using PeerRequest = std::function<std::string()>;

PeerRequest LibraryPeer(const PeerTarget& target);
// The body is kept in one string whose memory is reused; with dropBody it is only counted.
PeerRequest CurlResetPeer(const PeerTarget& target, bool dropBody);
PeerRequest HttplibPeer(const PeerTarget& target);
PeerRequest SocketFloorPeer(const PeerTarget& target);

// curl's command line fetching the URL `count` times in one run (one connection), its output
// thrown away: µs per request after the first, from the run's time less a run of one request.
// Negative, with the reason in `error`, when a run failed.
double CurlToolPerRequest(const PeerTarget& target, int count, std::string& error);

} // namespace bench

#endif
