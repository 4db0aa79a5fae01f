// A parsed trust store with the version of what it was parsed from, and the outcome of looking
// one up.
#ifndef DATAACCESS_TLS_TRUSTLOOKUP_H
#define DATAACCESS_TLS_TRUSTLOOKUP_H

#include "platform/FileIdentity.h"
#include "tls/OpenSslHandles.h"

#include <curl/curl.h>

#include <memory>
#include <string>
#include <utility>

namespace dataaccess {

// A parsed trust store and the version of the bundle file it was parsed from (for the system's
// list of roots: its version in `index`, one more for each change read).
struct CachedStore {
    FileIdentity identity;
    CertificateStore store;
};
using TrustRef = std::shared_ptr<const CachedStore>;

// The outcome of looking a bundle up: a store, or why there is none.
struct TrustLookup {
    TrustRef store;
    CURLcode failure = CURLE_OK; // CURLE_SSL_CACERT_BADFILE for the bundle itself,
                                 // CURLE_OUT_OF_MEMORY when memory or descriptors ran out
    std::string detail;          // why, for the host
};

inline TrustLookup LookupFailure(CURLcode code, std::string detail) {
    return TrustLookup{nullptr, code, std::move(detail)};
}

} // namespace dataaccess

#endif
