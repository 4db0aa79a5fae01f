#include "testsupport/PublicKeys.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace testsupport {

namespace {

struct Freer {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
    void operator()(X509* cert) const noexcept { X509_free(cert); }
};

std::unique_ptr<X509, Freer> ReadCert(const std::string& certPem) {
    std::unique_ptr<BIO, Freer> bio(
        BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size())));
    std::unique_ptr<X509, Freer> cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)
                                          : nullptr);
    if (!cert) {
        throw std::runtime_error("cannot read the certificate");
    }
    return cert;
}

} // namespace

std::string PublicKeyDer(const std::string& certPem) {
    const auto cert = ReadCert(certPem);
    X509_PUBKEY* key = X509_get_X509_PUBKEY(cert.get());
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(key, &der);
    if (length <= 0) {
        throw std::runtime_error("cannot write the public key");
    }
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

std::string PublicKeyPem(const std::string& certPem) {
    const auto cert = ReadCert(certPem);
    std::unique_ptr<BIO, Freer> out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_PUBKEY(out.get(), X509_get0_pubkey(cert.get())) != 1) {
        throw std::runtime_error("cannot write the public key");
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::string PublicKeyPin(const std::string& certPem) {
    const std::string der = PublicKeyDer(certPem);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(der.data(), der.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("cannot hash the public key");
    }
    unsigned char encoded[64] = {};
    const int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(digestLength));
    return "sha256//" +
           std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

} // namespace testsupport
