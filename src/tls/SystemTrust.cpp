#include "tls/SystemTrust.h"

#include "platform/SystemRoots.h"
#include "tls/OpenSslHandles.h"
#include "tls/TrustStoreCache.h"

#include <openssl/x509.h>

namespace dataaccess {

namespace {

std::string Encoded(X509* certificate) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    if (length <= 0) {
        return {};
    }
    std::string encoded(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return encoded;
}

// The errors of a chain that ends before a trusted root: the issuer is not in the list.
bool IssuerMissing(int error) noexcept {
    return error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
           error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
           error == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE ||
           error == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
           error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
}

// Verifies the server's chain of `refused` once more against `store`, with the same parameters,
// and leaves the outcome (verdict, error, chain) in `refused`, where OpenSSL reads it.
int VerifyAgain(X509_STORE_CTX* refused, X509_STORE* store) {
    const StoreContext again(X509_STORE_CTX_new());
    if (!again || X509_STORE_CTX_init(again.get(), store, X509_STORE_CTX_get0_cert(refused),
                                      X509_STORE_CTX_get0_untrusted(refused)) != 1) {
        return 0;
    }
    X509_VERIFY_PARAM_set1(X509_STORE_CTX_get0_param(again.get()),
                           X509_STORE_CTX_get0_param(refused));
    const int sslIndex = SSL_get_ex_data_X509_STORE_CTX_idx();
    X509_STORE_CTX_set_ex_data(again.get(), sslIndex,
                               X509_STORE_CTX_get_ex_data(refused, sslIndex));
    const int verdict = X509_verify_cert(again.get());
    X509_STORE_CTX_set_error(refused, X509_STORE_CTX_get_error(again.get()));
    X509_STORE_CTX_set_error_depth(refused, X509_STORE_CTX_get_error_depth(again.get()));
    X509_STORE_CTX_set_current_cert(refused, X509_STORE_CTX_get_current_cert(again.get()));
    X509_STORE_CTX_set0_verified_chain(refused, X509_STORE_CTX_get1_chain(again.get()));
    return verdict == 1 ? 1 : 0;
}

int VerifyAskingTheSystem(X509_STORE_CTX* context, void* data) {
    if (X509_verify_cert(context) == 1) {
        return 1;
    }
    if (!IssuerMissing(X509_STORE_CTX_get_error(context))) {
        return 0;
    }
    auto& cache = *static_cast<TrustStoreCache*>(data);
    try {
        std::vector<std::string> chain{Encoded(X509_STORE_CTX_get0_cert(context))};
        STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(context);
        for (int i = 0; i < sk_X509_num(sent); ++i) {
            chain.push_back(Encoded(sk_X509_value(sent, i)));
        }
        BuildChainThroughSystem(chain);
        const TrustLookup reread = cache.SystemRoots(true);
        if (!reread.store || reread.store->store.get() == X509_STORE_CTX_get0_store(context)) {
            return 0; // the same list: the same verdict
        }
        return VerifyAgain(context, reread.store->store.get());
    } catch (...) {
        return 0;
    }
}

} // namespace

X509_STORE* StoreOfCertificates(const std::vector<std::string>& certificates) {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) {
        return nullptr;
    }
    for (const std::string& der : certificates) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
        const Certificate certificate(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
        if (certificate) {
            X509_STORE_add_cert(store, certificate.get());
        }
    }
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

void AskSystemWhenIssuerMissing(SSL_CTX* context, TrustStoreCache& cache) {
    SSL_CTX_set_cert_verify_callback(context, VerifyAskingTheSystem, &cache);
}

} // namespace dataaccess
