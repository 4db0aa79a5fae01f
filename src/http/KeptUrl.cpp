#include "http/KeptUrl.h"

#include "http/WebScheme.h"

namespace dataaccess {

namespace {

// libcurl's own flags when it parses a transfer's URL text.
constexpr unsigned kParseFlags = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;

bool Parse(KeptUrl& kept, const std::string& url) {
    kept.text.clear();
    if (!kept.parsed) {
        kept.parsed.reset(curl_url());
    }
    if (!kept.parsed ||
        curl_url_set(kept.parsed.get(), CURLUPART_URL, url.c_str(), kParseFlags) != CURLUE_OK) {
        return false;
    }
    kept.text = url;
    return true;
}

} // namespace

CURLcode SetTransferUrl(CURL* easy, KeptUrl& kept, const std::string& url, bool optionsKept) {
    if (optionsKept && !kept.text.empty() && kept.text == url) {
        return CURLE_OK; // the handle holds this URL, and its text libcurl composed from it
    }
    // Only an absolute http or https URL: one that libcurl's default protocol cannot change.
    if (!HasWebScheme(url) || !Parse(kept, url)) {
        kept.text.clear();
        curl_easy_setopt(easy, CURLOPT_CURLU, nullptr);
        return curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OUT_OF_MEMORY
                   ? CURLE_OUT_OF_MEMORY
                   : CURLE_OK;
    }
    // No URL text: libcurl composes it from the parsed URL as the transfer starts.
    curl_easy_setopt(easy, CURLOPT_URL, nullptr);
    curl_easy_setopt(easy, CURLOPT_CURLU, kept.parsed.get());
    return CURLE_OK;
}

} // namespace dataaccess
