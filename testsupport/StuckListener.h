// A port of 127.0.0.1 where a TCP connect never completes, for tests of connect time-outs.
//
// Why it works: the port has a listening socket with a backlog of 0 that never accepts, and a
// connection of its own already waiting in that backlog. Linux drops a SYN to a listener whose
// accept queue is full rather than answering it (SYN cookies do not help: the full accept queue
// is checked after them), so a client's connect stays in progress, its SYNs retransmitted and
// dropped, until the client gives up or the listener closes. Nothing is refused and nothing
// is answered, as with a host that drops packets, and no privilege or packet filter is needed.
// The constructor checks that a connect really stays pending before it returns.
#ifndef DATAACCESS_TESTSUPPORT_STUCKLISTENER_H
#define DATAACCESS_TESTSUPPORT_STUCKLISTENER_H

#include "testsupport/Sockets.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class StuckListener {
public:
    // Throws std::runtime_error when it cannot listen, or when connects to the full backlog
    // still complete on this kernel.
    StuckListener();
    StuckListener(const StuckListener&) = delete;
    StuckListener& operator=(const StuckListener&) = delete;

    std::uint16_t Port() const { return port_; }
    std::string HostPort() const; // "127.0.0.1:<port>"
    std::string BaseUrl() const;  // "http://127.0.0.1:<port>/"

private:
    UniqueFd listener_;
    std::vector<UniqueFd> fillers_; // the connections that fill the backlog
    std::uint16_t port_ = 0;
};

} // namespace testsupport

#endif
