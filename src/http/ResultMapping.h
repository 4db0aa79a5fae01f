// How libcurl's results become the host's result codes.
#ifndef DATAACCESS_HTTP_RESULTMAPPING_H
#define DATAACCESS_HTTP_RESULTMAPPING_H

#include "DataAccess/DataAccess.h"

#include <curl/curl.h>

namespace dataaccess {

// 58, 60 and 77 are certificate problems; 0 is success; everything else a failed request.
RESULTCODE MapCurlResult(CURLcode code) noexcept;

} // namespace dataaccess

#endif
