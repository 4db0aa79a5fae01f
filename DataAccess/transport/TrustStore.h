// Server verification settings shared by every routine.
#ifndef DATAACCESS_TRANSPORT_TRUSTSTORE_H
#define DATAACCESS_TRANSPORT_TRUSTSTORE_H

#include <curl/curl.h>

namespace dataaccess {

// Verifies peer and host name; trusts the bundle at caPath when it is given and non-empty,
// libcurl's default trust store otherwise.
void ApplyVerification(CURL* easy, const char* caPath);

} // namespace dataaccess

#endif
