// Server verification with Schannel, in place of transport/TrustStore.cpp: libcurl hands the
// "capath" bundle to Schannel, which verifies the chain against it; without one Schannel uses
// the Windows certificate store. Parsed stores are OpenSSL's, so the cache is never usable and
// keeps nothing.
#include "transport/TrustStore.h"

namespace dataaccess {

TrustStoreCache::TrustStoreCache() : backendFits_(false) {}

TrustStoreCache::~TrustStoreCache() = default;

bool TrustStoreCache::Usable() const noexcept {
    return false;
}

std::size_t TrustStoreCache::Size() {
    return 0;
}

void TrustStoreCache::Close() noexcept {
    closed_.store(true);
}

void TrustStoreCache::UnlockAfterFork(bool) noexcept {
    mutex_.unlock();
}

TrustLookup TrustStoreCache::Get(const std::string& bundle) {
    return TrustLookup{nullptr, CURLE_SSL_CACERT_BADFILE,
                       "CA bundle " + bundle + " is read by Schannel, not cached"};
}

TrustHandle ApplyVerification(CURL* easy, const TrustChoice& choice, TrustStoreCache&,
                              const std::optional<FileIdentity>&) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // A private CA's certificates name no revocation list; a revoked certificate still fails.
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    if (!choice.ownBundle.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, choice.ownBundle.c_str());
    }
    return nullptr;
}

// Schannel keeps no error queue of its own to ask.
void ForgetTlsErrors() noexcept {}

bool TlsErrorsSayOutOfMemory() noexcept {
    return false;
}

// The options ApplyVerification set stay on the handle; nothing is bound per call.
TrustHandle RebindVerification(CURL*, const TrustChoice&, TrustStoreCache&,
                               const std::optional<FileIdentity>&) {
    return nullptr;
}

} // namespace dataaccess
