// How libcurl's results become the host's result codes, and the checks both dispatchers make
// before anything is sent.
#ifndef DATAACCESS_TRANSPORT_DISPATCH_H
#define DATAACCESS_TRANSPORT_DISPATCH_H

#include "DataAccess/DataAccess.h"

#include <curl/curl.h>

#include <string_view>

namespace dataaccess {

// 58, 60 and 77 are certificate problems; 0 is success; everything else a failed request.
RESULTCODE MapCurlResult(CURLcode code) noexcept;

// Whether a text meant for one header line could end the line early: a CR, an LF or a zero byte
// would let it write further header lines or a second request.
bool BreaksHeaderLine(std::string_view text) noexcept;

// An absent optional text reads as empty.
inline const char* OrEmpty(const char* text) noexcept {
    return text != nullptr ? text : "";
}

} // namespace dataaccess

#endif
