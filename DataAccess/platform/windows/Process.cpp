#include "platform/Process.h"

namespace dataaccess {

// Schannel is part of the system: nothing to set up, nothing cleaned up behind libcurl's back.
bool PrepareTlsLibrary() noexcept {
    return true;
}

// Windows processes do not fork.
bool WatchForks(void (*)(), void (*)(), void (*)()) noexcept {
    return false;
}

// A DLL's exit handlers run while it is detached, under the loader lock, where closing
// connections (Winsock, Schannel) may wait on other threads; there is no TLS library to outrun.
void AtProcessExit(void (*)()) noexcept {}

// The library's destructors run under the loader lock too: libcurl's global cleanup (Winsock's
// WSACleanup among it) must not run there. The system reclaims memory and sockets at exit.
bool MayReleaseAtUnload() noexcept {
    return false;
}

} // namespace dataaccess
