#include "platform/Process.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <cstdlib>

namespace dataaccess {

// OpenSSL would otherwise clean itself up in an exit handler, before a host's global destructors
// and earlier exit handlers run; a call from one of those would then use freed state. The
// process's end frees it instead. (No effect when the host set OpenSSL up first.)
void PrepareTlsLibrary() noexcept {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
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
