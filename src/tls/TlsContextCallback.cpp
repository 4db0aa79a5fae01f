#include "tls/TlsContextCallback.h"

#include "tls/SystemTrust.h"
#include "tls/TrustStoreCache.h"

#include <openssl/ssl.h>

namespace dataaccess {

CURLcode InstallStore(CURL* easy, void* sslCtx, void* data) {
    auto* binding = static_cast<TrustBinding*>(data);
    try {
        const TrustLookup found = binding->cache->Get(binding->bundle);
        if (!found.store) {
            binding->detail = found.detail;
            return found.failure;
        }
        SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslCtx), found.store->store.get());
        if (binding->bundle.empty()) {
            AskSystemWhenIssuerMissing(static_cast<SSL_CTX*>(sslCtx), *binding->cache);
        }
        const FileIdentity& now = found.store->identity;
        if ((binding->verifiedWith && *binding->verifiedWith != now) ||
            (binding->earlier && *binding->earlier != now)) {
            // The handle's TLS sessions were made under another version of the bundle; resuming
            // one would skip verifying the server against this one. libcurl looks its session
            // cache up after this callback, with the handle's setting as it is then. The handle
            // is closed after the transfer, its sessions with it.
            curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
            binding->mixedVersions = true;
        }
        binding->verifiedWith = found.store->identity;
        return CURLE_OK;
    } catch (...) {
        binding->detail.clear(); // says libcurl's "Out of memory" instead of its callback text
        return CURLE_OUT_OF_MEMORY;
    }
}

} // namespace dataaccess
