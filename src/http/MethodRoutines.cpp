// The request routines of method classes 0, 1, 3, 4, 5 and 6, and the plain GET of uploads:
// one skeleton, seven shapes.
#include "http/HeaderLines.h"
#include "runtime/HttpTransport.h"
#include "runtime/OutOfMemory.h"
#include "http/Transfer.h"
#include "call/UploadStop.h"

#include <new>

namespace dataaccess {

namespace {

const std::string kFixedContentLength = "Content-Length:0";
const std::string kFormContentType = "Content-Type: application/x-www-form-urlencoded";
const std::string kNoText;

// Which lines besides those of the header text a routine sends.
enum class ExtraLines { None, ContentType, PutDeleteFixed, DeleteBodyFixed };

struct RequestShape {
    Method method;
    const std::string* body; // sent as the request body when set
    ExtraLines extraLines;
    // The plain GET of an upload: the upload's route, and no header lines of the host's.
    bool uploadGet = false;
};

struct RequestTexts {
    const std::string& url;
    const std::string& headerText;
    const std::string& contentTypeLine;
    const std::string& dnsServers;
    const std::string& proxy;
    const char* caPath;
};

// Lines of the header text and the content-type line when there is one.
HeaderList ListWithContentType(HeaderList list, const std::string& contentType) {
    if (!contentType.empty()) {
        list = AppendLine(std::move(list), contentType);
    }
    return list;
}

// PUT and DELETE: only with a header text, its lines followed by the fixed lines.
HeaderList ListWithFixedLines(HeaderList list, const std::string& headerText,
                              bool withContentLength) {
    if (headerText.empty()) {
        return list;
    }
    if (withContentLength) {
        list = AppendLine(std::move(list), kFixedContentLength);
    }
    return AppendLine(std::move(list), kFormContentType);
}

// The lines of the header text, then those of "headerlines", then the routine's own.
HeaderList BuildHeaderList(const RequestTexts& texts, const RequestShape& shape, Transfer& transfer,
                           const TransferPlan& plan) {
    HeaderList list = AppendHeaderLines(nullptr, texts.headerText);
    if (!shape.uploadGet) {
        list = AppendHostLines(std::move(list), transfer, plan);
    }
    switch (shape.extraLines) {
    case ExtraLines::ContentType:
        return ListWithContentType(std::move(list), texts.contentTypeLine);
    case ExtraLines::PutDeleteFixed:
        return ListWithFixedLines(std::move(list), texts.headerText, true);
    case ExtraLines::DeleteBodyFixed:
        return ListWithFixedLines(std::move(list), texts.headerText, false);
    case ExtraLines::None:
        break;
    }
    return list;
}

CURLcode Run(HttpTransport& transport, const RequestTexts& texts, const RequestShape& shape,
             ResponseBody& response, const CallSettings& call,
             ProgressContext* progress = nullptr) {
    TransferPlan plan{texts.url};
    ApplyCallSettings(plan, call);
    plan.method = shape.method;
    plan.body = shape.body;
    plan.followsRedirects = true;
    plan.caPath = texts.caPath;
    plan.dnsServers = &texts.dnsServers;
    plan.proxy = &texts.proxy;
    if (shape.uploadGet) {
        UseUploadRoute(plan, call);
    }
    plan.progress = progress;
    Transfer transfer;
    if (const CURLcode opened = OpenTransfer(transport, transfer, plan)) {
        return opened;
    }
    try {
        transfer.headers = BuildHeaderList(texts, shape, transfer, plan);
    } catch (const std::bad_alloc&) {
        return RequestNotBuilt(transfer, "the header lines");
    }
    return PerformTransfer(transport, transfer, plan, response);
}

} // namespace

CURLcode HttpTransport::HttpGet(const std::string& url, const std::string& headerText,
                                const std::string& dnsServers, const std::string& proxy,
                                ResponseBody& response, const char* caPath,
                                const CallSettings& call) {
    return Run(*this, {url, headerText, kNoText, dnsServers, proxy, caPath},
               {Method::Get, nullptr, ExtraLines::None}, response, call);
}

CURLcode HttpTransport::HttpPost(const std::string& url, const std::string& dnsServers,
                                 const std::string& proxy, const std::string& body,
                                 const std::string& headerText, ResponseBody& response,
                                 const char* caPath, const std::string& contentTypeLine,
                                 const CallSettings& call) {
    return Run(*this, {url, headerText, contentTypeLine, dnsServers, proxy, caPath},
               {Method::Post, &body, ExtraLines::ContentType}, response, call);
}

CURLcode HttpTransport::HttpPut(const std::string& url, const std::string& headerText,
                                const std::string& dnsServers, const std::string& proxy,
                                ResponseBody& response, const char* caPath,
                                const CallSettings& call) {
    return Run(*this, {url, headerText, kNoText, dnsServers, proxy, caPath},
               {Method::Put, nullptr, ExtraLines::PutDeleteFixed}, response, call);
}

CURLcode HttpTransport::HttpDelete(const std::string& url, const std::string& headerText,
                                   const std::string& dnsServers, const std::string& proxy,
                                   ResponseBody& response, const char* caPath,
                                   const CallSettings& call) {
    return Run(*this, {url, headerText, kNoText, dnsServers, proxy, caPath},
               {Method::Delete, nullptr, ExtraLines::PutDeleteFixed}, response, call);
}

CURLcode HttpTransport::HttpPutBody(const std::string& url, const std::string& headerText,
                                    const std::string& body, const std::string& dnsServers,
                                    const std::string& proxy, ResponseBody& response,
                                    const std::string& contentTypeLine, const char* caPath,
                                    const CallSettings& call) {
    return Run(*this, {url, headerText, contentTypeLine, dnsServers, proxy, caPath},
               {Method::Put, &body, ExtraLines::ContentType}, response, call);
}

CURLcode HttpTransport::HttpDeleteBody(const std::string& url, const std::string& headerText,
                                       const std::string& body, const std::string& dnsServers,
                                       const std::string& proxy, ResponseBody& response,
                                       const char* caPath, const CallSettings& call) {
    return Run(*this, {url, headerText, kNoText, dnsServers, proxy, caPath},
               {Method::Delete, &body, ExtraLines::DeleteBodyFixed}, response, call);
}

CURLcode HttpTransport::HttpPlainGet(const std::string& url, ResponseBody& response,
                                     const CallSettings& call) {
    // No progress reaches the host, but StopUploads still ends it.
    ProgressContext stopOnly{nullptr, nullptr, &g_uploadStop, g_uploadStop.Begin()};
    return Run(*this, {url, kNoText, kNoText, kNoText, kNoText, call.uploadCaPath},
               {Method::Get, nullptr, ExtraLines::None, true}, response, call, &stopOnly);
}

} // namespace dataaccess
