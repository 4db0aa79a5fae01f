#include "tls/Verification.h"

#include "platform/SystemRoots.h"
#include "tls/TrustStoreCache.h"

namespace dataaccess {

TrustHandle RebindVerification(CURL* easy, const TrustChoice& choice, TrustStoreCache& cache,
                               const std::optional<FileIdentity>& earlier) {
    if (!choice.cached) {
        return nullptr;
    }
    TrustHandle binding(new TrustBinding{&cache, choice.bundle, std::nullopt, earlier, false, {}});
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, binding.get());
    return binding;
}

TrustHandle ApplyVerification(CURL* easy, const TrustChoice& choice, TrustStoreCache& cache,
                              const std::optional<FileIdentity>& earlier) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (choice.cached && cache.Usable()) {
        TrustHandle binding(
            new TrustBinding{&cache, choice.bundle, std::nullopt, earlier, false, {}});
        if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, InstallStore) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, binding.get()) == CURLE_OK) {
            // The store replaces what libcurl would have parsed from these two.
            curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
            curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
            // libcurl would otherwise keep the first connection's store with the handle and put
            // it in place of the one installed for each later connection, however the file has
            // changed since.
            curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
            return binding;
        }
    }
    // libcurl loads the bundle, or the system's list, itself, and reports a missing or invalid
    // bundle.
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, nullptr);
    if (!choice.ownBundle.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, choice.ownBundle.c_str());
    } else if (choice.bundle.empty() && HasSystemRootList()) {
        curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    }
    return nullptr;
}

} // namespace dataaccess
