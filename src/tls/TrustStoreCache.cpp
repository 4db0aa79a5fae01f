#include "tls/TrustStoreCache.h"

#include "http/CurlHandles.h"
#include "platform/SystemRoots.h"
#include "tls/BundleParsing.h"
#include "tls/SystemTrust.h"

#include <openssl/opensslv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace dataaccess {

namespace {

CurlTrustDefaults AskCurlDefaults() {
    CurlTrustDefaults defaults;
    const EasyHandle easy(curl_easy_init());
    if (easy) {
        char* text = nullptr;
        if (curl_easy_getinfo(easy.get(), CURLINFO_CAINFO, &text) == CURLE_OK && text != nullptr) {
            defaults.bundleFile = text;
        }
        text = nullptr;
        if (curl_easy_getinfo(easy.get(), CURLINFO_CAPATH, &text) == CURLE_OK && text != nullptr) {
            defaults.certDirectory = text;
        }
    }
    return defaults;
}

bool BackendFits() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const char* ssl = info != nullptr ? info->ssl_version : nullptr;
    // The backend must be the same OpenSSL major version that this library links.
    return ssl != nullptr && std::strncmp(ssl, "OpenSSL/3.", 10) == 0 && OPENSSL_VERSION_MAJOR == 3;
}

} // namespace

TrustStoreCache::TrustStoreCache() : defaults_(AskCurlDefaults()), backendFits_(BackendFits()) {}

TrustStoreCache::~TrustStoreCache() = default;

bool TrustStoreCache::Usable() const noexcept {
    return backendFits_ && !closed_.load(std::memory_order_relaxed);
}

std::size_t TrustStoreCache::Size() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void TrustStoreCache::Close() noexcept {
    std::vector<Entry> dropped;
    TrustRef systemRoots;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closed_.store(true);
        dropped.swap(entries_);
    }
    const std::lock_guard<std::mutex> lock(systemMutex_);
    systemRoots.swap(systemRoots_);
}

void TrustStoreCache::UnlockAfterFork(bool inChild) noexcept {
    if (inChild) {
        // The threads that were parsing live on in the parent only.
        loading_.clear();
    }
    mutex_.unlock();
}

void TrustStoreCache::Forget(const std::string& bundle) {
    const std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.bundle == bundle; }),
                   entries_.end());
}

void TrustStoreCache::Keep(const std::string& bundle, const TrustRef& store) {
    auto same = [&](const Entry& e) { return e.bundle == bundle; };
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), same), entries_.end());
    if (entries_.size() >= kMaxTrustBundles) {
        entries_.erase(
            std::min_element(entries_.begin(), entries_.end(),
                             [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; }));
    }
    entries_.push_back(Entry{bundle, store, ++uses_});
}

TrustLookup TrustStoreCache::Load(const std::string& bundle, const FileIdentity& identity) {
    std::promise<TrustLookup> promise;
    std::shared_future<TrustLookup> result;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (Entry& entry : entries_) {
            if (entry.bundle == bundle && entry.store->identity == identity) {
                entry.lastUse = ++uses_;
                return TrustLookup{entry.store, CURLE_OK, {}};
            }
        }
        for (const Loading& loading : loading_) {
            if (loading.bundle == bundle && loading.identity == identity) {
                result = loading.result;
                break;
            }
        }
        if (result.valid()) {
            lock.unlock();
            return result.get(); // another thread is parsing this very version
        }
        loading_.push_back(Loading{bundle, identity, promise.get_future().share()});
    }
    TrustLookup parsed;
    try {
        parsed = ParseBundle(bundle, defaults_.certDirectory);
    } catch (...) {
        parsed = TrustLookup{nullptr, CURLE_OUT_OF_MEMORY, {}};
        try {
            parsed.detail = "out of memory reading CA bundle " + bundle;
        } catch (...) {
            // the record then says libcurl's "Out of memory"
        }
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        loading_.erase(std::remove_if(loading_.begin(), loading_.end(),
                                      [&](const Loading& l) {
                                          return l.bundle == bundle && l.identity == identity;
                                      }),
                       loading_.end());
        if (parsed.store && !closed_.load()) {
            Keep(bundle, parsed.store);
        }
    }
    promise.set_value(parsed);
    return parsed;
}

TrustLookup TrustStoreCache::Get(const std::string& bundle) {
    if (bundle.empty() && HasSystemRootList()) {
        return SystemRoots(false);
    }
    const std::optional<FileVersion> version = VersionOfPath(bundle);
    if (!version) {
        const int error = errno;
        Forget(bundle);
        return BundleFileFailure(bundle, error);
    }
    if (TrustLookup refused = CheckBundleFile(bundle, *version); refused.failure != CURLE_OK) {
        Forget(bundle);
        return refused;
    }
    return Load(bundle, version->identity);
}

TrustLookup TrustStoreCache::SystemRoots(bool afterMissingIssuer) {
    const std::lock_guard<std::mutex> lock(systemMutex_);
    const auto now = std::chrono::steady_clock::now();
    const bool stale =
        !systemRoots_ || SystemRootListChanged() || now - systemRootsRead_ >= kSystemRootsMaxAge;
    if (!stale && !afterMissingIssuer) {
        return TrustLookup{systemRoots_, CURLE_OK, {}};
    }
    std::vector<std::string> certificates;
    if (!ReadSystemRootList(certificates)) {
        return LookupFailure(CURLE_SSL_CACERT_BADFILE,
                             "the system's list of root certificates could "
                             "not be read");
    }
    systemRootsRead_ = now;
    if (systemRoots_ && certificates == systemRootCertificates_) {
        return TrustLookup{systemRoots_, CURLE_OK, {}}; // the same list: the same store
    }
    auto cached = std::make_shared<CachedStore>();
    // The list's version: one more than the last read.
    cached->identity.index = ++systemRootsVersion_;
    cached->store.reset(StoreOfCertificates(certificates));
    if (!cached->store) {
        return LookupFailure(CURLE_OUT_OF_MEMORY,
                             "out of memory reading the system's root certificates");
    }
    if (!closed_.load()) {
        systemRoots_ = cached;
        systemRootCertificates_ = std::move(certificates);
    }
    return TrustLookup{std::move(cached), CURLE_OK, {}};
}

} // namespace dataaccess
