// The request routines of method classes 0, 1, 3, 4, 5 and 6: one skeleton, six shapes.
#include "transport/Callbacks.h"
#include "transport/CommonOptions.h"
#include "transport/CurlHandles.h"
#include "transport/HeaderLines.h"
#include "transport/HttpTransport.h"
#include "transport/TrustStore.h"

namespace dataaccess {

namespace {

constexpr long kConnectTimeoutSeconds = 20;
const std::string kFixedContentLength = "Content-Length:0";
const std::string kFormContentType = "Content-Type: application/x-www-form-urlencoded";

enum class Method { Get, Post, Put, Delete };

// Which lines besides those of the header text a routine sends.
enum class ExtraLines { None, ContentType, PutDeleteFixed, DeleteBodyFixed };

struct RequestShape {
    Method method;
    const std::string* body; // sent as the request body when set
    long postRedirect;       // CURLOPT_POSTREDIR
    ExtraLines extraLines;
};

// Filled by position, and the first five members have one type, so two swapped arguments still
// compile. The public routines take these texts in differing orders: check each brace list against
// this one.
struct RequestTexts {
    const std::string& url;
    const std::string& headerText;
    // A complete header line, name included; read only for ExtraLines::ContentType.
    const std::string& contentTypeLine;
    const std::string& dnsServers;
    const std::string& proxy;
    const char* caPath;
};

const std::string kNoText;

// Lines of the header text, then the content-type line when there is one.
HeaderList ListWithContentType(const std::string& headerText, const std::string& contentType) {
    HeaderList list = AppendHeaderLines(nullptr, headerText);
    // An empty content type adds no line at all, rather than a blank one.
    if (!contentType.empty()) {
        list = AppendLine(std::move(list), contentType);
    }
    return list;
}

// PUT and DELETE: only with a header text, its lines followed by the fixed lines.
HeaderList ListWithFixedLines(const std::string& headerText, bool withContentLength) {
    // Without a header text even the form content type is left out, and the request gets no list
    // from here.
    if (headerText.empty()) {
        return nullptr;
    }
    HeaderList list = AppendHeaderLines(nullptr, headerText);
    // Only the shapes without a body ask for this: a stated length of 0 would contradict a body
    // that follows.
    if (withContentLength) {
        list = AppendLine(std::move(list), kFixedContentLength);
    }
    return AppendLine(std::move(list), kFormContentType);
}

HeaderList BuildHeaderList(const RequestTexts& texts, ExtraLines extraLines) {
    switch (extraLines) {
    case ExtraLines::ContentType:
        return ListWithContentType(texts.headerText, texts.contentTypeLine);
    case ExtraLines::PutDeleteFixed:
        return ListWithFixedLines(texts.headerText, true);
    case ExtraLines::DeleteBodyFixed:
        return ListWithFixedLines(texts.headerText, false);
    case ExtraLines::None:
        break;
    }
    // Reached for None alone, since each other case returns.
    return AppendHeaderLines(nullptr, texts.headerText);
}

CURLcode Run(const HttpTransport& transport, const RequestTexts& texts, const RequestShape& shape,
             ResponseText& response) {
    Transfer transfer;
    transfer.easy.reset(curl_easy_init());
    CURL* easy = transfer.easy.get();
    if (easy == nullptr) {
        return CURLE_FAILED_INIT;
    }
    transfer.headers = BuildHeaderList(texts, shape.extraLines);
    ApplyTrace(easy, transport.traceEnabled);
    if (transfer.headers) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers.get());
    }
    curl_easy_setopt(easy, CURLOPT_URL, texts.url.c_str());
    switch (shape.method) {
    case Method::Get:
        break;
    case Method::Post:
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        break;
    case Method::Put:
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
        break;
    case Method::Delete:
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
    }
    if (shape.body != nullptr) {
        // The body is the zero-terminated text, so its length ends at its first zero byte.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, shape.body->c_str());
    }
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, ReadCallback);
    HeadState head;
    ApplyReceiving(easy, response, head);
    transfer.trust = ApplyVerification(easy, texts.caPath);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(transport.timeoutSeconds));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTREDIR, shape.postRedirect);
    ApplyRouting(easy, texts.dnsServers, texts.proxy);
    return CheckHead(curl_easy_perform(easy), head);
}

} // namespace

CURLcode HttpTransport::HttpGet(const std::string& url, const std::string& headerText,
                                const std::string& dnsServers, const std::string& proxy,
                                ResponseText& response, const char* caPath) {
    return Run(*this, {url, headerText, kNoText, dnsServers, proxy, caPath},
               {Method::Get, nullptr, 0L, ExtraLines::None}, response);
}

CURLcode HttpTransport::HttpPost(const std::string& url, const std::string& dnsServers,
                                 const std::string& proxy, const std::string& body,
                                 const std::string& headerText, ResponseText& response,
                                 const char* caPath, const std::string& contentTypeLine) {
    return Run(*this, {url, headerText, contentTypeLine, dnsServers, proxy, caPath},
               {Method::Post, &body, CURL_REDIR_POST_ALL, ExtraLines::ContentType}, response);
}

CURLcode HttpTransport::HttpPut(const std::string& url, const std::string& headerText,
                                const std::string& dnsServers, const std::string& proxy,
                                ResponseText& response, const char* caPath) {
    return Run(*this, {url, headerText, kNoText, dnsServers, proxy, caPath},
               {Method::Put, nullptr, CURL_REDIR_POST_ALL, ExtraLines::PutDeleteFixed}, response);
}

CURLcode HttpTransport::HttpDelete(const std::string& url, const std::string& headerText,
                                   const std::string& dnsServers, const std::string& proxy,
                                   ResponseText& response, const char* caPath) {
    return Run(*this, {url, headerText, kNoText, dnsServers, proxy, caPath},
               {Method::Delete, nullptr, CURL_REDIR_POST_ALL, ExtraLines::PutDeleteFixed},
               response);
}

CURLcode HttpTransport::HttpPutBody(const std::string& url, const std::string& headerText,
                                    const std::string& body, const std::string& dnsServers,
                                    const std::string& proxy, ResponseText& response,
                                    const std::string& contentTypeLine, const char* caPath) {
    return Run(*this, {url, headerText, contentTypeLine, dnsServers, proxy, caPath},
               {Method::Put, &body, CURL_REDIR_POST_ALL, ExtraLines::ContentType}, response);
}

CURLcode HttpTransport::HttpDeleteBody(const std::string& url, const std::string& headerText,
                                       const std::string& body, const std::string& dnsServers,
                                       const std::string& proxy, ResponseText& response,
                                       const char* caPath) {
    return Run(*this, {url, headerText, kNoText, dnsServers, proxy, caPath},
               {Method::Delete, &body, CURL_REDIR_POST_ALL, ExtraLines::DeleteBodyFixed}, response);
}

CURLcode HttpTransport::HttpPlainGet(const std::string& url, ResponseText& response) {
    return Run(*this, {url, kNoText, kNoText, kNoText, kNoText, nullptr},
               {Method::Get, nullptr, 0L, ExtraLines::None}, response);
}

} // namespace dataaccess
