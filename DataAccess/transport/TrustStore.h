// Server verification settings shared by every routine, with a process-wide cache of parsed
// trust stores so that a fresh handle does not parse the CA bundle again.
#ifndef DATAACCESS_TRANSPORT_TRUSTSTORE_H
#define DATAACCESS_TRANSPORT_TRUSTSTORE_H

#include <curl/curl.h>

#include <memory>
#include <string>

namespace dataaccess {

// A parsed trust store; shared by the cache and the transfers that use it.
struct CachedStore;
using TrustRef = std::shared_ptr<const CachedStore>;

// What one transfer needs to give its TLS contexts the cached store.
struct TrustBinding;
struct TrustBindingDeleter {
    void operator()(TrustBinding* binding) const noexcept;
};
using TrustHandle = std::unique_ptr<TrustBinding, TrustBindingDeleter>;

// Verifies peer and host name against the bundle at caPath when it is given and non-empty,
// libcurl's default bundle otherwise. Where it can, the handle's TLS contexts get the cached
// parsed store instead of libcurl parsing the file; the store is looked up only when a TLS
// context is made, so plain HTTP pays nothing. The returned handle must outlive the transfer;
// null when libcurl loads the bundle itself.
TrustHandle ApplyVerification(CURL* easy, const char* caPath);

// The parsed store of a bundle file, from the cache or freshly read; null when the file cannot
// be read or holds no certificate (libcurl then reports the bundle itself).
TrustRef CachedTrustStore(const std::string& path);

// Whether the cache can be used with the libcurl in use (an OpenSSL 3 backend).
bool TrustStoreCacheUsable();

} // namespace dataaccess

#endif
