/*
 * Runs the benchmarks' GET through plain libcurl, with SetGetOptions giving fresh and kept handles
 * identical options so that their timings compare. FreshGet returns the bare CURLcode, which its
 * caller can pass to Outcome, while ReusedHandle::Get does that itself.
 */
#include "RawCurl.h"

#include "DeviceInfoGet.h"
#include "testsupport/HttpClient.h"

namespace bench {

namespace {

// What raw libcurl sets for the GET: URL, the one header line, a body collected in memory, and
// the CA bundle when given.
void SetGetOptions(CURL* easy, const std::string& url, curl_slist* headers, std::string* body,
                   const std::string& caInfo) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // libcurl keeps this pointer and the one to the body without copying what they point to, so
    // both must outlive the transfers.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, testsupport::AppendToString);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, body);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (!caInfo.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, caInfo.c_str());
    }
}

} // namespace

std::string Outcome(CURLcode result, CURLcode expected, const std::string& body) {
    // The expected result may be an error, such as a refused certificate; the body is then
    // ignored, and CURLE_OK counts as a failure.
    if (result != expected || (expected == CURLE_OK && body.empty())) {
        return std::string("libcurl: ") + curl_easy_strerror(result);
    }
    return std::string();
}

CURLcode FreshGet(const std::string& url, const std::string& caInfo, std::string& body) {
    // Declared before the handle, so destroyed after it.
    const dataaccess::HeaderList headers(curl_slist_append(nullptr, kHeaderLine));
    const dataaccess::EasyHandle easy(curl_easy_init());
    if (!easy || !headers) {
        return CURLE_FAILED_INIT;
    }
    SetGetOptions(easy.get(), url, headers.get(), &body, caInfo);
    return curl_easy_perform(easy.get());
}

ReusedHandle::ReusedHandle(const std::string& url, const std::string& caInfo)
    : url_(url), headers_(curl_slist_append(nullptr, kHeaderLine)), easy_(curl_easy_init()) {
    if (easy_) {
        SetGetOptions(easy_.get(), url_, headers_.get(), &body_, caInfo);
    }
}

std::string ReusedHandle::Get() {
    if (!easy_ || !headers_) {
        return "no libcurl handle";
    }
    // The write callback appends, so an old body left here would hide an empty response.
    body_.clear();
    return Outcome(curl_easy_perform(easy_.get()), CURLE_OK, body_);
}

bool ReusedHandle::LastReused() const {
    long connects = -1;
    return easy_ && curl_easy_getinfo(easy_.get(), CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK &&
           connects == 0;
}

} // namespace bench
