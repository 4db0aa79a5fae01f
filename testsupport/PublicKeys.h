// The public key of a test certificate in the forms a pinned key is given in.
#ifndef DATAACCESS_TESTSUPPORT_PUBLICKEYS_H
#define DATAACCESS_TESTSUPPORT_PUBLICKEYS_H

#include <string>

namespace testsupport {

// "sha256//" and the base64 of the SHA-256 digest of the certificate's SubjectPublicKeyInfo.
// Throws std::runtime_error when OpenSSL cannot read the certificate.
std::string PublicKeyPin(const std::string& certPem);
// The SubjectPublicKeyInfo, PEM ("-----BEGIN PUBLIC KEY-----") and DER.
std::string PublicKeyPem(const std::string& certPem);
std::string PublicKeyDer(const std::string& certPem);

} // namespace testsupport

#endif
