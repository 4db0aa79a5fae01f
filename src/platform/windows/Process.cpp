#include "platform/Process.h"

#include <openssl/crypto.h>

namespace dataaccess {

// OpenSSL is linked in: no configuration file is loaded, from OPENSSL_CONF or anywhere else (a
// planted one could change or break every TLS connection), and it does not clean itself up in
// an exit handler, which would run while the DLL is unloaded.
std::uint64_t TlsLibraryOptions() noexcept {
    return OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT;
}

// Windows processes do not fork.
bool WatchForks(void (*)(), void (*)(), void (*)()) noexcept {
    return false;
}

// A DLL's exit handlers run while it is detached, under the loader lock, where closing
// connections (Winsock, TLS) may wait on other threads; OpenSSL does not clean up at exit.
void AtProcessExit(void (*)()) noexcept {}

// The library's destructors run under the loader lock too: libcurl's global cleanup (Winsock's
// WSACleanup among it) must not run there. The system reclaims memory and sockets at exit.
bool MayReleaseAtUnload() noexcept {
    return false;
}

} // namespace dataaccess
