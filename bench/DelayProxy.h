// A simulated wide-area link: a TCP relay on 127.0.0.1 in front of a local server. Every chunk
// that arrives from either side is held for half the round-trip time before it goes on, and the
// first chunk of each connection for one round trip more, standing in for the TCP handshake that
// loopback hides. Bytes pass unchanged and in order, TLS included; the link adds latency only,
// not a bandwidth limit. One thread serves all connections with a poll loop.
#ifndef DATAACCESS_BENCH_DELAYPROXY_H
#define DATAACCESS_BENCH_DELAYPROXY_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace bench {

class DelayProxy {
public:
    // Listening once constructed; each accepted connection is relayed to 127.0.0.1:targetPort.
    // Throws std::runtime_error when it cannot listen or start its thread.
    explicit DelayProxy(std::uint16_t targetPort,
                        std::chrono::microseconds rtt = std::chrono::milliseconds(40));
    // Stops accepting, closes every connection on both sides and joins the thread.
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    std::uint16_t Port() const;
    // "http://127.0.0.1:<port>/", or "https://..." when tls: the scheme the target speaks.
    std::string BaseUrl(bool tls) const;
    std::chrono::microseconds Rtt() const;

    // Client connections accepted so far.
    std::size_t ConnectionsAccepted() const;
    // Connections still relayed: accepted and not yet closed on both sides.
    std::size_t OpenConnections() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace bench

#endif
