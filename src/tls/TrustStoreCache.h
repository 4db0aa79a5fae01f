// A process-wide cache of parsed trust stores, so that a fresh TLS context does not parse its CA
// bundle file again.
#ifndef DATAACCESS_TLS_TRUSTSTORECACHE_H
#define DATAACCESS_TLS_TRUSTSTORECACHE_H

#include "platform/FileIdentity.h"
#include "runtime/Tunables.h"
#include "tls/TrustLookup.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace dataaccess {

// libcurl's own defaults for this build: the bundle file it verifies against when no "capath"
// is given, and the hashed certificate directory it also searches.
struct CurlTrustDefaults {
    std::string bundleFile;
    std::string certDirectory;
};

// Parsed stores by bundle path, each checked against its file's identity on every lookup. At
// most kMaxTrustBundles are kept (least recently used dropped); a bundle whose file is gone is
// dropped; failures are never kept. Threads that miss on the same bundle version wait for one
// parse; no lock is held while a file is read.
// Where the system keeps a list of roots apart from files (Windows), the empty bundle name
// stands for that list: read once, read again when the system announces a change or
// kSystemRootsMaxAge after the last read, or when a server's issuer was missing from it.
class TrustStoreCache {
public:
    TrustStoreCache();
    ~TrustStoreCache();
    TrustStoreCache(const TrustStoreCache&) = delete;
    TrustStoreCache& operator=(const TrustStoreCache&) = delete;

    // Whether stores can be installed with the libcurl in use (an OpenSSL 3 backend) and the
    // cache has not been closed.
    bool Usable() const noexcept;
    const CurlTrustDefaults& Defaults() const noexcept { return defaults_; }

    TrustLookup Get(const std::string& bundle);
    // The system's list of roots: the kept store, or the list read again when it may have
    // changed, or at once after a server's issuer was missing from it. The store stays the same
    // while the list does.
    TrustLookup SystemRoots(bool afterMissingIssuer);
    // The stores kept right now.
    std::size_t Size();

    // Drops every store and stops caching: transfers let libcurl load bundles itself from now on.
    void Close() noexcept;

    // Around fork(): the child starts with no parse in progress.
    void LockForFork() noexcept { mutex_.lock(); }
    void UnlockAfterFork(bool inChild) noexcept;

private:
    struct Entry {
        std::string bundle;
        TrustRef store;
        unsigned long long lastUse = 0;
    };
    struct Loading {
        std::string bundle;
        FileIdentity identity;
        std::shared_future<TrustLookup> result;
    };

    TrustLookup Load(const std::string& bundle, const FileIdentity& identity);
    void Keep(const std::string& bundle, const TrustRef& store);
    void Forget(const std::string& bundle);

    const CurlTrustDefaults defaults_;
    const bool backendFits_;
    std::atomic<bool> closed_{false};
    std::mutex mutex_; // held for bookkeeping only, never while a file is read
    std::vector<Entry> entries_;
    std::vector<Loading> loading_;
    unsigned long long uses_ = 0;

    std::mutex systemMutex_; // held while the system's list is read: one reader at a time
    TrustRef systemRoots_;
    std::vector<std::string> systemRootCertificates_; // as read, to tell an unchanged list
    std::chrono::steady_clock::time_point systemRootsRead_;
    std::uint64_t systemRootsVersion_ = 0;
};

} // namespace dataaccess

#endif
