// The two dispatchers: the routine by method class, the query composition and the response
// handed to the host. Their arguments were checked by the entry points (CallArguments.h).
#include "http/Dispatch.h"

#include "call/ActionCatalogue.h"
#include "runtime/HttpTransport.h"
#include "http/WebScheme.h"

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

RESULTCODE HttpTransport::DispatchRequest(const char* fullUrl, int methodClass, const char* urlText,
                                          const char* headerText, const char* dnsServers,
                                          const char* proxy, const char* contentTypeLine,
                                          const char* caPath, void* out, int* outLen,
                                          const CallSettings& call) {
    return DispatchRequest(std::string(fullUrl), methodClass, std::string(urlText),
                           std::string(OrEmpty(headerText)), std::string(OrEmpty(dnsServers)),
                           std::string(OrEmpty(proxy)), std::string(OrEmpty(contentTypeLine)),
                           caPath, out, outLen, call);
}

RESULTCODE HttpTransport::DispatchRequest(std::string url, int methodClass, const std::string& body,
                                          const std::string& headers, const std::string& dns,
                                          const std::string& proxyText,
                                          const std::string& contentType, const char* caPath,
                                          void* out, int* outLen, const CallSettings& call) {
    // A scheme other than http and https is refused before anything else; the query that some
    // methods append after "?" changes neither the scheme nor the host it may be guessed from.
    if (RefuseForeignScheme(url, false)) {
        return RC_INVALID_ARG;
    }
    // The URL of the methods that send the request's texts in it: "?" and the texts after it.
    const auto queryUrl = [&]() -> const std::string& {
        if (!body.empty()) {
            url.append(1, '?').append(body);
        }
        return url;
    };

    ResponseBody response(responseLimit);
    CURLcode result = CURLE_OK;
    switch (methodClass) {
    case METHOD_GET:
        result = HttpGet(queryUrl(), headers, dns, proxyText, response, caPath, call);
        break;
    case METHOD_POST_FORM:
        result = HttpPostForm(url, dns, proxyText, body, response, caPath, call);
        break;
    case METHOD_PUT:
        result = HttpPut(queryUrl(), headers, dns, proxyText, response, caPath, call);
        break;
    case METHOD_DELETE:
        result = HttpDelete(queryUrl(), headers, dns, proxyText, response, caPath, call);
        break;
    case METHOD_PUT_BODY:
        result =
            HttpPutBody(url, headers, body, dns, proxyText, response, contentType, caPath, call);
        break;
    case METHOD_DELETE_BODY:
        result = HttpDeleteBody(url, headers, body, dns, proxyText, response, caPath, call);
        break;
    default: // METHOD_POST, and every value without a routine of its own
        result = HttpPost(url, dns, proxyText, body, headers, response, caPath, contentType, call);
        break;
    }
    response.HandOver(out, outLen);
    return MapCurlResult(result);
}

int HttpTransport::DispatchUpload(const char* fullUrl, int methodClass, const char* urlText,
                                  const char* uploadPath, const char* headerText,
                                  const char* contentTypeLine, void* out, int* outLen,
                                  UploadCallBack progressCallBack, void* userData, int imageFlag,
                                  const CallSettings& call) {
    // The plain GET's URL has no default scheme; the file upload's goes to https without one.
    const bool plainGet = methodClass == METHOD_GET;
    const std::string url = plainGet ? std::string(fullUrl) + urlText : std::string(fullUrl);
    if (RefuseForeignScheme(url, !plainGet)) {
        return RC_INVALID_ARG;
    }
    ResponseBody response(responseLimit);
    CURLcode result = CURLE_OK;
    if (plainGet) {
        result = HttpPlainGet(url, response, call);
    } else {
        result = HttpUploadFile(url, uploadPath, OrEmpty(headerText), OrEmpty(contentTypeLine),
                                response, progressCallBack, userData, imageFlag, call);
    }
    if (result == CURLE_URL_MALFORMAT) {
        // libcurl's 3 is RC_INVALID_ARG: nothing handed over, so the value means one thing.
        return RC_INVALID_ARG;
    }
    response.HandOver(out, outLen);
    return static_cast<int>(result);
}

} // namespace dataaccess
