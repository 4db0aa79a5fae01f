#include "platform/Sockets.h"

#include <cerrno>

namespace dataaccess {

int PollSockets(pollfd* fds, std::size_t count, int timeoutMs) noexcept {
    const int ready = ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
    return ready < 0 && errno == EINTR ? 0 : ready;
}

} // namespace dataaccess
