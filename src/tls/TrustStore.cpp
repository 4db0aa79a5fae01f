#include "tls/TrustStore.h"

#include "platform/Files.h"
#include "platform/SystemRoots.h"
#include "http/CurlHandles.h"
#include "tls/SystemTrust.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dataaccess {

struct BioDeleter {
    void operator()(BIO* bio) const noexcept { BIO_free_all(bio); }
};
struct InfoStackDeleter {
    void operator()(STACK_OF(X509_INFO) * infos) const noexcept {
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
    }
};

namespace {

// A file descriptor closed on every path.
struct UniqueFd {
    explicit UniqueFd(int descriptor) noexcept : fd(descriptor) {}
    ~UniqueFd() {
        if (fd >= 0) {
            CloseFile(fd);
        }
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int fd;
};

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

// Running out of memory or descriptors is no fault of the bundle.
bool ResourceFailure(int error) noexcept {
    return error == ENOMEM || error == EMFILE || error == ENFILE;
}

TrustLookup Failure(CURLcode code, std::string detail) {
    return TrustLookup{nullptr, code, std::move(detail)};
}

TrustLookup FileFailure(const std::string& bundle, int error) {
    return Failure(ResourceFailure(error) ? CURLE_OUT_OF_MEMORY : CURLE_SSL_CACERT_BADFILE,
                   "CA bundle " + bundle + " could not be read: " + std::strerror(error));
}

// The bundle's file as it is now, when it is one the cache may read.
TrustLookup CheckFile(const std::string& bundle, const FileVersion& version) {
    if (!version.regular) {
        return Failure(CURLE_SSL_CACERT_BADFILE, "CA bundle " + bundle + " is not a regular file");
    }
    if (version.identity.size > TrustStoreCache::kMaxBundleBytes) {
        return Failure(CURLE_SSL_CACERT_BADFILE,
                       "CA bundle " + bundle + " is larger than the 16 MiB accepted");
    }
    return {};
}

// Whether OpenSSL's error queue of this thread tells that memory ran out; empties the queue.
bool TakeMallocFailure() noexcept {
    bool malloc = false;
    for (unsigned long error = ERR_get_error(); error != 0; error = ERR_get_error()) {
        malloc |= ERR_GET_REASON(error) == ERR_GET_REASON(ERR_R_MALLOC_FAILURE);
    }
    return malloc;
}

TrustLookup OutOfMemoryReading(const std::string& bundle) {
    return Failure(CURLE_OUT_OF_MEMORY, "out of memory reading CA bundle " + bundle);
}

// One reading of the open bundle from its start: every certificate and CRL, and no store at all
// when there is none or the text does not parse. With keysRequired, a certificate whose public
// key OpenSSL could not decode also makes the reading fail: OpenSSL keeps such a certificate
// without its key when memory ran out while decoding it, and a store holding it would refuse
// every server the certificate should vouch for, for as long as the bundle is cached.
TrustLookup ParseOpenBundle(int fd, const std::string& bundle, const FileIdentity& identity,
                            const std::string& certDirectory, bool keysRequired) {
    // A buffer in front of the descriptor: PEM is read line by line.
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_f_buffer()));
    BIO* source = BIO_new_fd(fd, BIO_NOCLOSE);
    if (!bio || source == nullptr) {
        BIO_free(source);
        return OutOfMemoryReading(bundle);
    }
    BIO_push(bio.get(), source);
    const std::unique_ptr<STACK_OF(X509_INFO), InfoStackDeleter> infos(
        PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr));
    const TrustLookup invalid =
        Failure(CURLE_SSL_CACERT_BADFILE, "CA bundle " + bundle + " holds no usable certificate");
    if (!infos) {
        return invalid;
    }
    auto cached = std::make_shared<CachedStore>();
    cached->identity = identity;
    cached->store.reset(X509_STORE_new());
    if (!cached->store) {
        return OutOfMemoryReading(bundle);
    }
    int count = 0;
    for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
        const X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
        // Adding fails only when memory runs out (a certificate already present is no failure).
        if (info->x509 != nullptr) {
            if (keysRequired && X509_get0_pubkey(info->x509) == nullptr) {
                return invalid;
            }
            if (X509_STORE_add_cert(cached->store.get(), info->x509) != 1) {
                return OutOfMemoryReading(bundle);
            }
            ++count;
        }
        if (info->crl != nullptr) {
            if (X509_STORE_add_crl(cached->store.get(), info->crl) != 1) {
                return OutOfMemoryReading(bundle);
            }
            ++count;
        }
    }
    if (count == 0) {
        return invalid;
    }
    // libcurl treats intermediate certificates of the bundle as trust anchors, and also searches
    // its default hashed directory; keep both so results stay the same.
    X509_STORE_set_flags(cached->store.get(), X509_V_FLAG_PARTIAL_CHAIN);
    if (!certDirectory.empty()) {
        X509_LOOKUP* lookup = X509_STORE_add_lookup(cached->store.get(), X509_LOOKUP_hash_dir());
        if (lookup == nullptr ||
            X509_LOOKUP_add_dir(lookup, certDirectory.c_str(), X509_FILETYPE_PEM) != 1) {
            return OutOfMemoryReading(bundle); // a store without it would trust less than libcurl
        }
    }
    return TrustLookup{std::move(cached), CURLE_OK, {}};
}

// Parses a PEM bundle, streaming from the file, the way OpenSSL's own file loading does. A text
// that does not parse, or a certificate without a decoded key, is read a second time: OpenSSL's
// readers report memory that ran out as a text they cannot read, and a bundle is refused only
// when it fails twice with no failure of memory in OpenSSL's errors. The second reading takes
// certificates whose keys it cannot decode, as OpenSSL's own loading does.
TrustLookup ParseBundle(const std::string& bundle, const std::string& certDirectory) {
    // Opened without waiting, so that a FIFO put in the file's place cannot hold the call (a
    // regular file reads the same either way).
    const UniqueFd file(OpenForReading(bundle));
    if (file.fd < 0) {
        return FileFailure(bundle, errno);
    }
    const std::optional<FileVersion> version = VersionOfOpenFile(file.fd);
    if (!version) {
        return FileFailure(bundle, errno);
    }
    if (TrustLookup refused = CheckFile(bundle, *version); refused.failure != CURLE_OK) {
        return refused;
    }
    ERR_clear_error();
    TrustLookup parsed = ParseOpenBundle(file.fd, bundle, version->identity, certDirectory, true);
    if (parsed.failure != CURLE_SSL_CACERT_BADFILE) {
        ERR_clear_error();
        return parsed;
    }
    const bool memoryRanOut = TakeMallocFailure();
    if (!SeekTo(file.fd, 0)) {
        return parsed;
    }
    TrustLookup again = ParseOpenBundle(file.fd, bundle, version->identity, certDirectory, false);
    const bool memoryRanOutAgain = TakeMallocFailure();
    if (again.failure == CURLE_SSL_CACERT_BADFILE && (memoryRanOut || memoryRanOutAgain)) {
        return OutOfMemoryReading(bundle);
    }
    return again;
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
    if (entries_.size() >= kMaxBundles) {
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
        return FileFailure(bundle, error);
    }
    if (TrustLookup refused = CheckFile(bundle, *version); refused.failure != CURLE_OK) {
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
        return Failure(CURLE_SSL_CACERT_BADFILE, "the system's list of root certificates could "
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
        return Failure(CURLE_OUT_OF_MEMORY, "out of memory reading the system's root certificates");
    }
    if (!closed_.load()) {
        systemRoots_ = cached;
        systemRootCertificates_ = std::move(certificates);
    }
    return TrustLookup{std::move(cached), CURLE_OK, {}};
}

namespace {

// Called by libcurl for each TLS context it makes for the transfer, that is for each new
// connection.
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

} // namespace

void ForgetTlsErrors() noexcept {
    ERR_clear_error();
}

bool TlsErrorsSayOutOfMemory() noexcept {
    return TakeMallocFailure();
}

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
