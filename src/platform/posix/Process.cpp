#include "platform/Process.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <cstdlib>

namespace dataaccess {

// What libcurl asks of OpenSSL's start-up (its engines, the system's configuration), and no
// clean-up in an exit handler: that would run before a host's global destructors and earlier
// exit handlers, and a call from one of those would then use freed state. The process's end
// frees it instead. (No effect when the host set OpenSSL up first.)
std::uint64_t TlsLibraryOptions() noexcept {
    return OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_ENGINE_ALL_BUILTIN | OPENSSL_INIT_LOAD_CONFIG;
}

bool WatchForks(void (*prepare)(), void (*parent)(), void (*child)()) noexcept {
    return pthread_atfork(prepare, parent, child) == 0;
}

void AtProcessExit(void (*handler)()) noexcept {
    std::atexit(handler);
}

bool MayReleaseAtUnload() noexcept {
    return true;
}

} // namespace dataaccess
