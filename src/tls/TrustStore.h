// Server verification for every transfer, with a process-wide cache of parsed trust stores so
// that a fresh TLS context does not parse its CA bundle file again.
#ifndef DATAACCESS_TLS_TRUSTSTORE_H
#define DATAACCESS_TLS_TRUSTSTORE_H

#include "platform/FileIdentity.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dataaccess {

struct X509StoreDeleter {
    void operator()(X509_STORE* store) const noexcept { X509_STORE_free(store); }
};

// A parsed trust store and the version of the bundle file it was parsed from (for the system's
// list of roots: its version in `index`, one more for each change read).
struct CachedStore {
    FileIdentity identity;
    std::unique_ptr<X509_STORE, X509StoreDeleter> store;
};
using TrustRef = std::shared_ptr<const CachedStore>;

// The outcome of looking a bundle up: a store, or why there is none.
struct TrustLookup {
    TrustRef store;
    CURLcode failure = CURLE_OK; // CURLE_SSL_CACERT_BADFILE for the bundle itself,
                                 // CURLE_OUT_OF_MEMORY when memory or descriptors ran out
    std::string detail;          // why, for the host
};

// libcurl's own defaults for this build: the bundle file it verifies against when no "capath"
// is given, and the hashed certificate directory it also searches.
struct CurlTrustDefaults {
    std::string bundleFile;
    std::string certDirectory;
};

// Parsed stores by bundle path, each checked against its file's identity on every lookup. At
// most kMaxBundles are kept (least recently used dropped); a bundle whose file is gone is
// dropped; failures are never kept. Threads that miss on the same bundle version wait for one
// parse; no lock is held while a file is read.
// Where the system keeps a list of roots apart from files (Windows), the empty bundle name
// stands for that list: read once, read again when the system announces a change or
// kSystemRootsMaxAge after the last read, or when a server's issuer was missing from it.
class TrustStoreCache {
public:
    static constexpr std::size_t kMaxBundles = 8;
    static constexpr long long kMaxBundleBytes = 16ll * 1024 * 1024;
    static constexpr std::chrono::minutes kSystemRootsMaxAge{5};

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

// The trust a call's peers are verified with: the host's own bundle file when one is given (a
// request's "capath", an upload's "uploadcapath"), otherwise the system's list of roots where
// it keeps one (Windows), libcurl's default bundle elsewhere; and whether the cache serves it
// parsed, or libcurl loads it itself.
struct TrustChoice {
    std::string ownBundle; // the host's file; empty: the system's default
    std::string bundle;    // the file that verifies: ownBundle, or the default bundle; empty
                           // for the system's list
    bool cached = false;   // the cache installs the parsed store on the TLS contexts
    // What keeps pooled handles of one trust apart from those of another.
    const std::string& PoolKey() const noexcept { return ownBundle; }
};

// The one place where a call's trust is chosen; every routine asks it.
TrustChoice ChooseTrust(const char* ownBundle, const TrustStoreCache& cache);

// Verifies peer and host name with the chosen trust. Where the cache serves it, the handle's TLS
// contexts get the cached parsed store (looked up, and the file's identity checked, only when a
// TLS context is made for a new connection, so plain HTTP and kept connections pay nothing); the
// returned binding must then outlive the transfer. A new connection made under another version
// of the bundle than `earlier` (the handle's earlier connections) resumes no TLS session of
// theirs: it verifies the server's certificate afresh. Null when libcurl loads the bundle itself.
TrustHandle ApplyVerification(CURL* easy, const TrustChoice& choice, TrustStoreCache& cache,
                              const std::optional<FileIdentity>& earlier);

// The TLS library's errors of the calling thread: forgotten before a transfer, and asked after a
// failed one whether memory ran out (OpenSSL reports that as failed handshakes, certificates
// refused or text it cannot decode; libcurl passes on only its first words). Nothing to ask for
// a TLS library that keeps no such errors.
void ForgetTlsErrors() noexcept;
bool TlsErrorsSayOutOfMemory() noexcept;

// On a handle that holds ApplyVerification's options for this choice from an earlier call: the
// binding of this call alone (null when libcurl loads the bundle itself).
TrustHandle RebindVerification(CURL* easy, const TrustChoice& choice, TrustStoreCache& cache,
                               const std::optional<FileIdentity>& earlier);

} // namespace dataaccess

#endif
