/*
 * Builds two small certificate hierarchies in memory and writes test files into a temporary
 * directory. Generate makes two self-signed authorities, has one or the other sign each server
 * certificate, and keeps only PEM text, so the OpenSSL objects are freed on the way. A failed
 * OpenSSL step goes through Check to Fail, which throws one exception with the queued OpenSSL
 * errors in it. The keys and the directory live in function-local statics, made on the first call
 * and shared by later ones.
 */
#include "testsupport/TestPki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace testsupport {

namespace {

// The free function is part of the type, so an owner is made from the raw pointer alone.
template <auto Free> struct Deleter {
    template <typename T> void operator()(T* object) const { Free(object); }
};

using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

// Emptying the queue also keeps these errors out of the message of a later failure on the same
// thread.
[[noreturn]] void Fail(const std::string& what) {
    std::string message = "test PKI: " + what;
    char text[256];
    // Bounded: the error queue holds a limited number of entries, each popped here.
    for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
        ERR_error_string_n(code, text, sizeof text);
        message += "; ";
        message += text;
    }
    throw std::runtime_error(message);
}

void Check(bool ok, const char* what) {
    if (!ok) {
        Fail(what);
    }
}

KeyPtr NewKey() {
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Check(key != nullptr, "EC P-256 key generation");
    return key;
}

// The value doubles as the error text, so a failure names the setting that was refused.
// X509_add_ext stores a copy, which leaves the extension made here to its owner; -1 appends it at
// the end.
void AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
    Check(extension != nullptr, value);
    Check(X509_add_ext(cert, extension.get(), -1) == 1, value);
}

// Both pointers are borrowed and must stay valid until NewCert returns.
struct Issuer {
    X509* cert; // nullptr: the certificate signs itself
    EVP_PKEY* key;
};

// One X.509 v3 certificate for `key`, signed by the issuer with SHA-256. `extensions` are
// (nid, value) pairs in the openssl.cnf syntax.
CertPtr NewCert(EVP_PKEY* key, const char* commonName, Issuer issuer,
                const std::vector<std::pair<int, const char*>>& extensions) {
    CertPtr cert(X509_new());
    Check(cert != nullptr, "X509_new");
    Check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "version");

    // The authorities have the same names in every process, so random serials keep their
    // certificates apart. With 63 bits the number is positive and fits in 8 bytes.
    BignumPtr serial(BN_new());
    Check(serial != nullptr && BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1,
          "serial number");
    Check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr,
          "serial number");

    // Offsets are in seconds from now. A start in the past keeps the certificate valid for a
    // checker whose clock runs a little behind.
    Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600) != nullptr, "notBefore");
    Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) != nullptr, "notAfter");

    X509_NAME* subject = X509_get_subject_name(cert.get());
    const auto text = [](const char* s) { return reinterpret_cast<const unsigned char*>(s); };
    Check(X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, text("DataAccess Tests"), -1, -1,
                                     0) == 1,
          "subject O");
    Check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, text(commonName), -1, -1, 0) == 1,
          "subject CN");
    // A self-signed certificate is its own issuer. Its subject is copied as the issuer name below,
    // so the subject entries have to be set first.
    X509* issuerCert = issuer.cert != nullptr ? issuer.cert : cert.get();
    Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert)) == 1, "issuer");
    // The "hash" key identifier added below is computed from this public key, so the key must be
    // in place before it.
    Check(X509_set_pubkey(cert.get(), key) == 1, "public key");

    X509V3_CTX ctx;
    // No configuration is attached, so extension values must be complete in themselves and cannot
    // refer to a section.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuerCert, cert.get(), nullptr, nullptr, 0);
    // The key identifier first: a self-signed certificate's authority key identifier is its own.
    AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    // With "always" this fails if the issuer has no key identifier to copy, rather than leaving it
    // out.
    AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
    for (const auto& [nid, value] : extensions) {
        AddExtension(cert.get(), &ctx, nid, value);
    }

    // Signing comes last because the signature covers everything set above. X509_sign returns the
    // signature's length, hence > 0 and not == 1.
    Check(X509_sign(cert.get(), issuer.key, EVP_sha256()) > 0, "signing");
    return cert;
}

std::string ToPem(const std::function<int(BIO*)>& write) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    Check(bio != nullptr && write(bio.get()) == 1, "PEM encoding");
    // BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied into the string
    // before bio is freed.
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    Check(size > 0 && data != nullptr, "PEM encoding");
    return std::string(data, static_cast<std::size_t>(size));
}

std::string CertPem(X509* cert) {
    return ToPem([cert](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
}

std::string KeyPem(EVP_PKEY* key) {
    return ToPem([key](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    });
}

// A verifier needs both CA:TRUE and keyCertSign to accept certificates signed by these keys.
const std::vector<std::pair<int, const char*>> kCaExtensions = {
    {NID_basic_constraints, "critical,CA:TRUE"},
    {NID_key_usage, "critical,keyCertSign,cRLSign"},
};

// Only the pointer to subjectAltName is stored, so the text must outlive the returned list.
std::vector<std::pair<int, const char*>> ServerExtensions(const char* subjectAltName) {
    return {
        {NID_basic_constraints, "critical,CA:FALSE"},
        {NID_key_usage, "critical,digitalSignature"},
        {NID_ext_key_usage, "serverAuth"},
        {NID_subject_alt_name, subjectAltName},
    };
}

CertAndKey NewServer(const char* commonName, const char* subjectAltName, Issuer issuer) {
    const KeyPtr key = NewKey();
    const CertPtr cert = NewCert(key.get(), commonName, issuer, ServerExtensions(subjectAltName));
    return {CertPem(cert.get()), KeyPem(key.get())};
}

TestPki Generate() {
    const KeyPtr caKey = NewKey();
    const CertPtr ca =
        NewCert(caKey.get(), "DataAccess Test CA", {nullptr, caKey.get()}, kCaExtensions);
    const KeyPtr strangerKey = NewKey();
    const CertPtr stranger = NewCert(strangerKey.get(), "DataAccess Untrusted CA",
                                     {nullptr, strangerKey.get()}, kCaExtensions);

    // The trusted and the untrusted server share these names, so a client that refuses only the
    // second does so for its issuer and not for its name.
    const char* loopback =
        "IP:127.0.0.1,DNS:localhost,DNS:api.service.example,DNS:redirect.service.example";
    TestPki pki;
    pki.caCertPem = CertPem(ca.get());
    pki.server = NewServer("DataAccess Test Server", loopback, {ca.get(), caKey.get()});
    pki.otherName = NewServer("other.invalid", "DNS:other.invalid", {ca.get(), caKey.get()});
    pki.untrusted =
        NewServer("DataAccess Untrusted Server", loopback, {stranger.get(), strangerKey.get()});
    return pki;
}

// A directory of the process's own, removed again when the process exits normally. Children
// made by fork (death tests) leave it alone: it belongs to the parent.
class TempDirectory {
public:
    TempDirectory() : owner_(getpid()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                              "/dataaccess-test-XXXXXX";
        // mkdtemp replaces the X's in place, so pattern must be writable and afterwards holds the
        // real path.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        }
        path_ = pattern;
    }
    ~TempDirectory() {
        if (getpid() == owner_) {
            // The error code overload reports failure without throwing, which a destructor must
            // not do.
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    std::string Write(const std::string& name, const std::string& contents) {
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
            throw std::invalid_argument("WriteTempFile: not a plain file name: '" + name + "'");
        }
        // Each call gets a numbered directory: writing "ca.pem" twice gives 1/ca.pem and 2/ca.pem.
        // Only the counter needs the lock, since the rest works in a directory no other call uses.
        std::filesystem::path dir;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            dir = path_ / std::to_string(++files_);
        }
        std::filesystem::create_directory(dir);
        const std::filesystem::path file = dir / name;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        // Closed before the test because buffered bytes may reach the disk only now, and that
        // write can fail too.
        out.close();
        if (!out) {
            throw std::runtime_error("WriteTempFile: cannot write " + file.string());
        }
        return file.string();
    }

private:
    pid_t owner_;
    std::filesystem::path path_;
    std::mutex mutex_;
    unsigned long files_ = 0;
};

} // namespace

const TestPki& GetTestPki() {
    // If Generate throws, the static stays uninitialised and the next call tries again.
    static const TestPki pki = Generate();
    return pki;
}

std::string WriteTempFile(const std::string& name, const std::string& contents) {
    static TempDirectory directory;
    return directory.Write(name, contents);
}

} // namespace testsupport
