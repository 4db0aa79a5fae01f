#include "http/UrlParts.h"

#include "http/CurlHandles.h"

namespace dataaccess {

std::string LowerUrlPart(CURLU* url, CURLUPart part, unsigned int flags) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK) {
        return {};
    }
    const CurlText owned(text);
    std::string copy(text);
    for (char& c : copy) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return copy;
}

} // namespace dataaccess
