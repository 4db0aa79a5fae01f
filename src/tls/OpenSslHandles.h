// Owners of the OpenSSL objects the library makes, each freed with OpenSSL's own function.
#ifndef DATAACCESS_TLS_OPENSSLHANDLES_H
#define DATAACCESS_TLS_OPENSSLHANDLES_H

#include <openssl/bio.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace dataaccess {

struct X509Deleter {
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
struct X509StoreDeleter {
    void operator()(X509_STORE* store) const noexcept { X509_STORE_free(store); }
};
struct X509StoreContextDeleter {
    void operator()(X509_STORE_CTX* context) const noexcept { X509_STORE_CTX_free(context); }
};
struct BioDeleter {
    void operator()(BIO* bio) const noexcept { BIO_free_all(bio); }
};
struct InfoStackDeleter {
    void operator()(STACK_OF(X509_INFO) * infos) const noexcept {
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
    }
};

using Certificate = std::unique_ptr<X509, X509Deleter>;
using CertificateStore = std::unique_ptr<X509_STORE, X509StoreDeleter>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, X509StoreContextDeleter>;
using BioChain = std::unique_ptr<BIO, BioDeleter>;
using InfoStack = std::unique_ptr<STACK_OF(X509_INFO), InfoStackDeleter>;

} // namespace dataaccess

#endif
