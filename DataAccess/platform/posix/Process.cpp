#include "platform/Process.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <pthread.h>

#include <cstdlib>

namespace dataaccess {

// OpenSSL would otherwise clean itself up in an exit handler, before a host's global destructors
// and earlier exit handlers run; a call from one of those would then use freed state. The
// process's end frees it instead. (No effect when the host set OpenSSL up first.)
//
// OpenSSL is started here with what libcurl asks of it, and the result looked at: libcurl 7.88
// does not look at it, and a start-up that failed for memory (its default library context or
// random generator not made) leaves state that the first TLS connection or form boundary
// dereferences. Steps that OpenSSL runs once keep their failure for the rest of the process;
// then every later call fails here in the same way instead of crashing.
bool PrepareTlsLibrary() noexcept {
    const uint64_t flags = OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_ENGINE_ALL_BUILTIN |
                           OPENSSL_INIT_LOAD_CONFIG;
    return OPENSSL_init_ssl(flags, nullptr) == 1 && OSSL_LIB_CTX_get0_global_default() != nullptr &&
           RAND_status() == 1;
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
