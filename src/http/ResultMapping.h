// How libcurl's results become the host's result codes.
#ifndef DATAACCESS_HTTP_RESULTMAPPING_H
#define DATAACCESS_HTTP_RESULTMAPPING_H

#include "DataAccess/DataAccess.h"

#include <curl/curl.h>

namespace dataaccess {

// 58, 60, 77 and 90 are certificate problems; 0 is success; everything else a failed request.
constexpr RESULTCODE MapCurlResult(CURLcode code) noexcept {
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

#endif
