#include "tls/BundleParsing.h"

#include "platform/Files.h"
#include "runtime/Tunables.h"
#include "tls/TlsErrors.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

namespace dataaccess {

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

// Running out of memory or descriptors is no fault of the bundle.
bool ResourceFailure(int error) noexcept {
    return error == ENOMEM || error == EMFILE || error == ENFILE;
}

TrustLookup OutOfMemoryReading(const std::string& bundle) {
    return LookupFailure(CURLE_OUT_OF_MEMORY, "out of memory reading CA bundle " + bundle);
}

// One reading of the open bundle from its start: every certificate and CRL, and no store at all
// when there is none or the text does not parse. With keysRequired, a certificate whose public
// key OpenSSL could not decode also makes the reading fail: OpenSSL keeps such a certificate
// without its key when memory ran out while decoding it, and a store holding it would refuse
// every server the certificate should vouch for, for as long as the bundle is cached.
TrustLookup ParseOpenBundle(int fd, const std::string& bundle, const FileIdentity& identity,
                            const std::string& certDirectory, bool keysRequired) {
    // A buffer in front of the descriptor: PEM is read line by line.
    BioChain bio(BIO_new(BIO_f_buffer()));
    BIO* source = BIO_new_fd(fd, BIO_NOCLOSE);
    if (!bio || source == nullptr) {
        BIO_free(source);
        return OutOfMemoryReading(bundle);
    }
    BIO_push(bio.get(), source);
    const InfoStack infos(PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr));
    const TrustLookup invalid = LookupFailure(
        CURLE_SSL_CACERT_BADFILE, "CA bundle " + bundle + " holds no usable certificate");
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

} // namespace

TrustLookup BundleFileFailure(const std::string& bundle, int error) {
    return LookupFailure(ResourceFailure(error) ? CURLE_OUT_OF_MEMORY : CURLE_SSL_CACERT_BADFILE,
                         "CA bundle " + bundle + " could not be read: " + std::strerror(error));
}

TrustLookup CheckBundleFile(const std::string& bundle, const FileVersion& version) {
    if (!version.regular) {
        return LookupFailure(CURLE_SSL_CACERT_BADFILE,
                             "CA bundle " + bundle + " is not a regular file");
    }
    if (version.identity.size > kMaxTrustBundleBytes) {
        return LookupFailure(CURLE_SSL_CACERT_BADFILE,
                             "CA bundle " + bundle + " is larger than the 16 MiB accepted");
    }
    return {};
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
        return BundleFileFailure(bundle, errno);
    }
    const std::optional<FileVersion> version = VersionOfOpenFile(file.fd);
    if (!version) {
        return BundleFileFailure(bundle, errno);
    }
    if (TrustLookup refused = CheckBundleFile(bundle, *version); refused.failure != CURLE_OK) {
        return refused;
    }
    ForgetTlsErrors();
    TrustLookup parsed = ParseOpenBundle(file.fd, bundle, version->identity, certDirectory, true);
    if (parsed.failure != CURLE_SSL_CACERT_BADFILE) {
        ForgetTlsErrors();
        return parsed;
    }
    const bool memoryRanOut = TlsErrorsSayOutOfMemory();
    if (!SeekTo(file.fd, 0)) {
        return parsed;
    }
    TrustLookup again = ParseOpenBundle(file.fd, bundle, version->identity, certDirectory, false);
    const bool memoryRanOutAgain = TlsErrorsSayOutOfMemory();
    if (again.failure == CURLE_SSL_CACERT_BADFILE && (memoryRanOut || memoryRanOutAgain)) {
        return OutOfMemoryReading(bundle);
    }
    return again;
}

} // namespace dataaccess
