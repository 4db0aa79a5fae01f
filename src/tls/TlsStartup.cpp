#include "tls/TlsStartup.h"

#include "platform/Process.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <atomic>

namespace dataaccess {

bool PrepareTlsLibrary() noexcept {
    static std::atomic<bool> started{false};
    if (started.load(std::memory_order_acquire)) {
        return true;
    }
    if (OPENSSL_init_ssl(TlsLibraryOptions(), nullptr) != 1 ||
        OSSL_LIB_CTX_get0_global_default() == nullptr || RAND_status() != 1) {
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

} // namespace dataaccess
