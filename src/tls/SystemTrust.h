// Verification against the system's list of roots (where the system keeps one apart from
// files): the list as an OpenSSL store, and one more look when a server's issuer is missing.
#ifndef DATAACCESS_TLS_SYSTEMTRUST_H
#define DATAACCESS_TLS_SYSTEMTRUST_H

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <string>
#include <vector>

namespace dataaccess {

class TrustStoreCache;

// A store of the certificates (DER; one that does not decode is left out); null when memory
// ran out. Intermediates among them are trust anchors too, as libcurl sets its stores up.
X509_STORE* StoreOfCertificates(const std::vector<std::string>& certificates);

// Makes the context's verification of a server ask the system once where the server's issuer
// is missing from the list: the system builds the chain (fetching a root it trusts but has not
// downloaded yet), the cache reads the list again, and OpenSSL verifies once more against it
// when it changed. A server refused for any other reason stays refused; nothing repeats.
void AskSystemWhenIssuerMissing(SSL_CTX* context, TrustStoreCache& cache);

} // namespace dataaccess

#endif
