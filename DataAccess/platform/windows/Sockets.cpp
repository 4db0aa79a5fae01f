#include "platform/Sockets.h"

#include <windows.h>

namespace dataaccess {

int PollSockets(pollfd* fds, std::size_t count, int timeoutMs) noexcept {
    if (count == 0) {
        ::Sleep(static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs)); // WSAPoll refuses no sockets
        return 0;
    }
    const int ready = ::WSAPoll(fds, static_cast<ULONG>(count), timeoutMs);
    return ready == SOCKET_ERROR ? -1 : ready;
}

} // namespace dataaccess
