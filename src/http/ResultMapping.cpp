#include "http/ResultMapping.h"

namespace dataaccess {

RESULTCODE MapCurlResult(CURLcode code) noexcept {
    switch (code) {
    case CURLE_OK:
        return RC_OK;
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: // "pinnedpubkey" names none of the server's keys
        return RC_CERT_ERROR;
    default:
        return RC_REQUEST_FAILED;
    }
}

} // namespace dataaccess
