// The "pinnedpubkey" text, checked before any transfer in the forms libcurl takes for
// CURLOPT_PINNEDPUBLICKEY: "sha256//<base64 of 32 bytes>" entries joined by ";", or the path of
// a public key file, PEM ("-----BEGIN PUBLIC KEY-----") or DER (one ASN.1 SEQUENCE).
#ifndef DATAACCESS_TLS_PINNEDKEYS_H
#define DATAACCESS_TLS_PINNEDKEYS_H

#include <string>

namespace dataaccess {

// Empty when libcurl can use the text; otherwise why not, naming the key.
std::string PinnedKeyRefusal(const std::string& text);

} // namespace dataaccess

#endif
