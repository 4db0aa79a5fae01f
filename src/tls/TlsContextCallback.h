// The TLS context callback that gives each new connection of a transfer the cached store of its
// trust, and what it needs for that.
#ifndef DATAACCESS_TLS_TLSCONTEXTCALLBACK_H
#define DATAACCESS_TLS_TLSCONTEXTCALLBACK_H

#include "platform/FileIdentity.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace dataaccess {

class TrustStoreCache;

// What one transfer needs to give its TLS contexts the cached store; it also tells which
// version of the bundle verified the transfer's connections.
struct TrustBinding {
    TrustStoreCache* cache = nullptr;
    std::string bundle;
    std::optional<FileIdentity> verifiedWith; // the bundle version of the last TLS context
    // The version that verified the handle's earlier connections, whose TLS sessions it keeps.
    std::optional<FileIdentity> earlier;
    bool mixedVersions = false; // TLS contexts of this transfer, or of the handle, saw two versions
    std::string detail;         // why the store could not be installed
};
using TrustHandle = std::unique_ptr<TrustBinding>;

// libcurl's CURLOPT_SSL_CTX_FUNCTION, called for each TLS context it makes for the transfer, that
// is for each new connection; data is the transfer's TrustBinding.
CURLcode InstallStore(CURL* easy, void* sslCtx, void* data);

} // namespace dataaccess

#endif
