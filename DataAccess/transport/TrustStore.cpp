#include "transport/TrustStore.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace dataaccess {

struct X509StoreDeleter {
    void operator()(X509_STORE* store) const noexcept { X509_STORE_free(store); }
};
struct BioDeleter {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct InfoStackDeleter {
    void operator()(STACK_OF(X509_INFO) * infos) const noexcept {
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
    }
};

// What identifies one version of a bundle file on disk.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const FileIdentity& o) const noexcept {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

struct CachedStore {
    FileIdentity identity;
    std::unique_ptr<X509_STORE, X509StoreDeleter> store;
};

namespace {

FileIdentity IdentityOf(const struct stat& st) {
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

// libcurl's defaults for this build: the bundle file and the hashed directory it also searches.
struct CurlDefaults {
    std::string caInfo;
    std::string caPath;
};

const CurlDefaults& Defaults() {
    static const CurlDefaults defaults = [] {
        CurlDefaults d;
        CURL* easy = curl_easy_init();
        if (easy != nullptr) {
            char* text = nullptr;
            if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &text) == CURLE_OK && text != nullptr) {
                d.caInfo = text;
            }
            text = nullptr;
            if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &text) == CURLE_OK && text != nullptr) {
                d.caPath = text;
            }
            curl_easy_cleanup(easy);
        }
        return d;
    }();
    return defaults;
}

bool ReadWhole(int fd, std::string& bytes) {
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
}

// Parses a PEM bundle the way OpenSSL's own file loading does: every certificate and CRL, and
// no store at all when there is none or the text does not parse.
TrustRef ParseBundle(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    std::string pem;
    const bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadWhole(fd, pem);
    ::close(fd);
    if (!read || pem.size() > static_cast<std::size_t>(INT_MAX)) {
        return nullptr;
    }
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return nullptr;
    }
    std::unique_ptr<STACK_OF(X509_INFO), InfoStackDeleter> infos(
        PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr));
    if (!infos) {
        return nullptr;
    }
    auto cached = std::make_shared<CachedStore>();
    cached->identity = IdentityOf(st);
    cached->store.reset(X509_STORE_new());
    if (!cached->store) {
        return nullptr;
    }
    int count = 0;
    for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
        const X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
        if (info->x509 != nullptr) {
            if (X509_STORE_add_cert(cached->store.get(), info->x509) != 1) {
                return nullptr;
            }
            ++count;
        }
        if (info->crl != nullptr) {
            if (X509_STORE_add_crl(cached->store.get(), info->crl) != 1) {
                return nullptr;
            }
            ++count;
        }
    }
    if (count == 0) {
        return nullptr;
    }
    // libcurl treats intermediate certificates of the bundle as trust anchors, and also searches
    // its default hashed directory; keep both so results stay the same.
    X509_STORE_set_flags(cached->store.get(), X509_V_FLAG_PARTIAL_CHAIN);
    if (!Defaults().caPath.empty()) {
        X509_LOOKUP* lookup = X509_STORE_add_lookup(cached->store.get(), X509_LOOKUP_hash_dir());
        if (lookup != nullptr) {
            X509_LOOKUP_add_dir(lookup, Defaults().caPath.c_str(), X509_FILETYPE_PEM);
        }
    }
    return cached;
}

class StoreCache {
public:
    TrustRef Get(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            return nullptr;
        }
        const FileIdentity identity = IdentityOf(st);
        if (TrustRef cached = Lookup(path, identity)) {
            return cached;
        }
        // One thread parses while the others that missed wait for its result; transfers that
        // hit the cache go on meanwhile.
        const std::lock_guard<std::mutex> parsing(parseMutex_);
        if (TrustRef cached = Lookup(path, identity)) {
            return cached;
        }
        TrustRef fresh = ParseBundle(path);
        if (fresh && fresh->identity == identity) {
            const std::lock_guard<std::mutex> lock(mutex_);
            stores_[path] = fresh;
        }
        return fresh;
    }

private:
    TrustRef Lookup(const std::string& path, const FileIdentity& identity) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = stores_.find(path);
        return found != stores_.end() && found->second->identity == identity ? found->second
                                                                             : nullptr;
    }

    std::mutex mutex_;      // held for a lookup or an insertion only
    std::mutex parseMutex_; // held while a bundle is parsed
    std::unordered_map<std::string, TrustRef> stores_;
};

StoreCache& Cache() {
    // OpenSSL is set up before the cache exists, so that its clean-up at exit comes after the
    // cache has released its stores.
    static const bool sslReady = OPENSSL_init_ssl(0, nullptr) == 1;
    static_cast<void>(sslReady);
    static StoreCache cache;
    return cache;
}

} // namespace

struct TrustBinding {
    std::string bundle;
    TrustRef store; // the store last given to a TLS context of this transfer
};

void TrustBindingDeleter::operator()(TrustBinding* binding) const noexcept {
    delete binding;
}

namespace {

// Called by libcurl for each TLS context it makes for the transfer.
CURLcode InstallStore(CURL*, void* sslCtx, void* data) {
    auto* binding = static_cast<TrustBinding*>(data);
    auto* ctx = static_cast<SSL_CTX*>(sslCtx);
    binding->store = CachedTrustStore(binding->bundle);
    if (binding->store) {
        SSL_CTX_set1_cert_store(ctx, binding->store->store.get());
        return CURLE_OK;
    }
    // No usable store: load the bundle the way libcurl does, so that a missing or invalid one
    // fails the same way.
    const std::string& caPath = Defaults().caPath;
    return SSL_CTX_load_verify_locations(ctx, binding->bundle.c_str(),
                                         caPath.empty() ? nullptr : caPath.c_str()) == 1
               ? CURLE_OK
               : CURLE_SSL_CACERT_BADFILE;
}

} // namespace

bool TrustStoreCacheUsable() {
    static const bool usable = [] {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        const char* ssl = info != nullptr ? info->ssl_version : nullptr;
        // The backend must be the same OpenSSL major version that this library links.
        return ssl != nullptr && std::strncmp(ssl, "OpenSSL/3.", 10) == 0 &&
               OPENSSL_VERSION_MAJOR == 3;
    }();
    return usable;
}

TrustRef CachedTrustStore(const std::string& path) {
    return Cache().Get(path);
}

TrustHandle ApplyVerification(CURL* easy, const char* caPath) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    const bool ownBundle = caPath != nullptr && *caPath != '\0';
    TrustHandle binding(new TrustBinding{ownBundle ? std::string(caPath) : Defaults().caInfo, {}});
    if (TrustStoreCacheUsable() && !binding->bundle.empty() &&
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, InstallStore) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, binding.get()) == CURLE_OK) {
        // The store replaces what libcurl would have parsed from these two.
        curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        return binding;
    }
    // libcurl loads the bundle itself, and reports a missing or invalid one.
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, nullptr);
    if (ownBundle) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, caPath);
    }
    return nullptr;
}

} // namespace dataaccess
