// The request dispatcher: routine by method class, query composition, response hand-over.
#include "transport/Dispatch.h"

#include "transport/HttpTransport.h"

#include <cstring>

namespace dataaccess {

RESULTCODE MapCurlResult(CURLcode code) noexcept {
    switch (code) {
    case CURLE_OK:
        return RC_OK;
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return RC_CERT_ERROR;
    default:
        return RC_REQUEST_FAILED;
    }
}

void CopyResponse(const std::string& bytes, void* out, int* outLen) {
    const std::size_t n = bytes.size();
    char* buffer = new char[n + 1]();
    std::memcpy(buffer, bytes.data(), n);
    *outLen = static_cast<int>(n);
    *static_cast<char**>(out) = buffer;
}

RESULTCODE HttpTransport::DispatchRequest(const char* fullUrl, int methodClass, const char* urlText,
                                          const char* headerText, const char* dnsServers,
                                          const char* proxy, const char* contentTypeLine,
                                          const char* caPath, void* out, int* outLen) {
    if (fullUrl == nullptr || urlText == nullptr || out == nullptr || outLen == nullptr) {
        return RC_INVALID_ARG;
    }
    const std::string url = fullUrl;
    const std::string body = urlText;
    const std::string headers = OrEmpty(headerText);
    const std::string dns = OrEmpty(dnsServers);
    const std::string proxyText = OrEmpty(proxy);
    const std::string contentType = OrEmpty(contentTypeLine);
    const std::string queryUrl = body.empty() ? url : url + "?" + body;

    ResponseText response(responseLimit);
    CURLcode result = CURLE_OK;
    switch (methodClass) {
    case 0:
        result = HttpGet(queryUrl, headers, dns, proxyText, response, caPath);
        break;
    case 2:
        result = HttpPostForm(url, dns, proxyText, body, response, caPath);
        break;
    case 3:
        result = HttpPut(queryUrl, headers, dns, proxyText, response, caPath);
        break;
    case 4:
        result = HttpDelete(queryUrl, headers, dns, proxyText, response, caPath);
        break;
    case 5:
        result = HttpPutBody(url, headers, body, dns, proxyText, response, contentType, caPath);
        break;
    case 6:
        result = HttpDeleteBody(url, headers, body, dns, proxyText, response, caPath);
        break;
    default:
        result = HttpPost(url, dns, proxyText, body, headers, response, caPath, contentType);
        break;
    }
    CopyResponse(response.bytes, out, outLen);
    return MapCurlResult(result);
}

} // namespace dataaccess
