#include "transport/TrustStore.h"

namespace dataaccess {

void ApplyVerification(CURL* easy, const char* caPath) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (caPath != nullptr && *caPath != '\0') {
        curl_easy_setopt(easy, CURLOPT_CAINFO, caPath);
    }
}

} // namespace dataaccess
