// The two dispatchers: the routine by method class, the query composition and the response
// handed to the host.
#include "transport/Dispatch.h"

#include "interface/ActionCatalogue.h"
#include "transport/HttpTransport.h"

#include <algorithm>

namespace dataaccess {

RESULTCODE MapCurlResult(CURLcode code) noexcept {
    switch (code) {
    case CURLE_OK:
        return RC_OK;
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return RC_CERT_ERROR;
    // Other TLS failures land here too: a broken handshake (CURLE_SSL_CONNECT_ERROR) comes out as
    // RC_REQUEST_FAILED.
    default:
        return RC_REQUEST_FAILED;
    }
}

bool BreaksHeaderLine(std::string_view text) noexcept {
    // One pass over the text (find_first_of would search it once per character sought).
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

namespace {

// The host's header texts, refused before anything is sent when one could break its line.
bool HeaderTextsAcceptable(const char* headerText, const char* contentTypeLine) noexcept {
    return !BreaksHeaderLine(OrEmpty(headerText)) && !BreaksHeaderLine(OrEmpty(contentTypeLine));
}

} // namespace

RESULTCODE HttpTransport::DispatchRequest(const char* fullUrl, int methodClass, const char* urlText,
                                          const char* headerText, const char* dnsServers,
                                          const char* proxy, const char* contentTypeLine,
                                          const char* caPath, void* out, int* outLen) {
    if (fullUrl == nullptr || urlText == nullptr || out == nullptr || outLen == nullptr ||
        !HeaderTextsAcceptable(headerText, contentTypeLine)) {
        return RC_INVALID_ARG;
    }
    const std::string url = fullUrl;
    const std::string body = urlText;
    const std::string headers = OrEmpty(headerText);
    const std::string dns = OrEmpty(dnsServers);
    const std::string proxyText = OrEmpty(proxy);
    const std::string contentType = OrEmpty(contentTypeLine);
    const std::string queryUrl = body.empty() ? url : url + "?" + body;

    ResponseBody response(responseLimit);
    CURLcode result = CURLE_OK;
    switch (methodClass) {
    case METHOD_GET:
        result = HttpGet(queryUrl, headers, dns, proxyText, response, caPath);
        break;
    case METHOD_POST_FORM:
        result = HttpPostForm(url, dns, proxyText, body, response, caPath);
        break;
    case METHOD_PUT:
        result = HttpPut(queryUrl, headers, dns, proxyText, response, caPath);
        break;
    case METHOD_DELETE:
        result = HttpDelete(queryUrl, headers, dns, proxyText, response, caPath);
        break;
    case METHOD_PUT_BODY:
        result = HttpPutBody(url, headers, body, dns, proxyText, response, contentType, caPath);
        break;
    case METHOD_DELETE_BODY:
        result = HttpDeleteBody(url, headers, body, dns, proxyText, response, caPath);
        break;
    default: // METHOD_POST, and every value without a routine of its own
        result = HttpPost(url, dns, proxyText, body, headers, response, caPath, contentType);
        break;
    }
    response.HandOver(out, outLen);
    return MapCurlResult(result);
}

int HttpTransport::DispatchUpload(const char* fullUrl, int methodClass, const char* urlText,
                                  const char* uploadPath, const char* headerText,
                                  const char* contentTypeLine, void* out, int* outLen,
                                  UploadCallBack progressCallBack, void* userData, int imageFlag) {
    if (fullUrl == nullptr || urlText == nullptr || uploadPath == nullptr || out == nullptr ||
        outLen == nullptr || !HeaderTextsAcceptable(headerText, contentTypeLine)) {
        return RC_INVALID_ARG;
    }
    ResponseBody response(responseLimit);
    CURLcode result = CURLE_OK;
    if (methodClass == METHOD_GET) {
        result = HttpPlainGet(std::string(fullUrl) + urlText, response);
    } else {
        result = HttpUploadFile(fullUrl, uploadPath, OrEmpty(headerText), OrEmpty(contentTypeLine),
                                response, progressCallBack, userData, imageFlag);
    }
    if (result == CURLE_URL_MALFORMAT) {
        // libcurl's 3 is RC_INVALID_ARG: nothing handed over, so the value means one thing.
        return RC_INVALID_ARG;
    }
    response.HandOver(out, outLen);
    return static_cast<int>(result);
}

} // namespace dataaccess
