// nginx as the server of the peer comparison: one worker, pinned to one CPU, serving a small
// JSON reply and a 1 MiB file over HTTP and HTTPS on loopback ports of its own. Its configuration,
// certificate and files are written to a directory of the build tree; it is started as a child of
// the benchmark (never as a system service) and stopped with it.
#ifndef DATAACCESS_BENCH_PEERSERVER_H
#define DATAACCESS_BENCH_PEERSERVER_H

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace bench {

constexpr std::size_t kSmallBody = 212;
constexpr std::size_t kLargeBody = 1024u * 1024;

struct PeerServer {
    // Writes the files under `directory` and starts `nginx` with its worker on `cpu`; throws
    // std::runtime_error when nginx does not come up.
    PeerServer(const std::string& nginx, const std::string& directory, int cpu);
    ~PeerServer();
    PeerServer(const PeerServer&) = delete;
    PeerServer& operator=(const PeerServer&) = delete;

    int httpPort = 0;
    int httpsPort = 0;
    std::string caFile;  // the CA that issued the server's certificate
    std::string version; // "nginx/1.22.1"
    // Paths under which the server answers: any path below "/" gets the small reply, any path
    // below "/large/" the 1 MiB file.
    static constexpr const char* kLargePrefix = "/large/";

private:
    pid_t pid_ = -1;
};

} // namespace bench

#endif
