// The options that verify a transfer's peers with the trust chosen for its call.
#ifndef DATAACCESS_TLS_VERIFICATION_H
#define DATAACCESS_TLS_VERIFICATION_H

#include "platform/FileIdentity.h"
#include "tls/TlsContextCallback.h"
#include "tls/TrustChoice.h"

#include <curl/curl.h>

#include <optional>

namespace dataaccess {

// Verifies peer and host name with the chosen trust. Where the cache serves it, the handle's TLS
// contexts get the cached parsed store (looked up, and the file's identity checked, only when a
// TLS context is made for a new connection, so plain HTTP and kept connections pay nothing); the
// returned binding must then outlive the transfer. A new connection made under another version
// of the bundle than `earlier` (the handle's earlier connections) resumes no TLS session of
// theirs: it verifies the server's certificate afresh. Null when libcurl loads the bundle itself.
TrustHandle ApplyVerification(CURL* easy, const TrustChoice& choice, TrustStoreCache& cache,
                              const std::optional<FileIdentity>& earlier);

// On a handle that holds ApplyVerification's options for this choice from an earlier call: the
// binding of this call alone (null when libcurl loads the bundle itself).
TrustHandle RebindVerification(CURL* easy, const TrustChoice& choice, TrustStoreCache& cache,
                               const std::optional<FileIdentity>& earlier);

} // namespace dataaccess

#endif
