#include "platform/Process.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <pthread.h>

#include <atomic>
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
    static std::atomic<bool> started{false};
    if (started.load(std::memory_order_acquire)) {
        return true;
    }
    const uint64_t flags = OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_ENGINE_ALL_BUILTIN |
                           OPENSSL_INIT_LOAD_CONFIG;
    if (OPENSSL_init_ssl(flags, nullptr) != 1 || OSSL_LIB_CTX_get0_global_default() == nullptr ||
        RAND_status() != 1) {
        return false;
    }
    // A first TLS context fetches the algorithms of the default provider, which OpenSSL sets up
    // once: when memory runs out there, it fails here rather than in a handshake.
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        return false;
    }
    SSL_CTX_free(context);
    started.store(true, std::memory_order_release);
    return true;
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
