// The request routines of every method class but the form post, and the plain GET of uploads:
// one transfer whose method, body and header lines its shape gives (MethodShapes.h), a row each.
#include "runtime/HttpTransport.h"
#include "http/Transfer.h"
#include "call/UploadStop.h"

namespace dataaccess {

CURLcode HttpTransport::HttpRequest(const Call& call, const MethodShape& shape,
                                    ResponseBody& response) {
    // No progress reaches the host, but StopUploads ends the upload's plain GET.
    ProgressContext stopOnly{nullptr, nullptr, &g_uploadStop,
                             shape.upload ? g_uploadStop.Begin() : 0};
    Transfer transfer(call, shape, shape.upload ? &stopOnly : nullptr);
    if (const CURLcode opened = OpenTransfer(*this, transfer)) {
        return opened;
    }
    return PerformTransfer(*this, transfer, response);
}

CURLcode HttpTransport::HttpGet(const Call& call, ResponseBody& response) {
    return HttpRequest(call, kMethodShapes[METHOD_GET], response);
}

CURLcode HttpTransport::HttpPost(const Call& call, ResponseBody& response) {
    return HttpRequest(call, kMethodShapes[METHOD_POST], response);
}

CURLcode HttpTransport::HttpPut(const Call& call, ResponseBody& response) {
    return HttpRequest(call, kMethodShapes[METHOD_PUT], response);
}

CURLcode HttpTransport::HttpDelete(const Call& call, ResponseBody& response) {
    return HttpRequest(call, kMethodShapes[METHOD_DELETE], response);
}

CURLcode HttpTransport::HttpPutBody(const Call& call, ResponseBody& response) {
    return HttpRequest(call, kMethodShapes[METHOD_PUT_BODY], response);
}

CURLcode HttpTransport::HttpDeleteBody(const Call& call, ResponseBody& response) {
    return HttpRequest(call, kMethodShapes[METHOD_DELETE_BODY], response);
}

CURLcode HttpTransport::HttpPlainGet(const Call& call, ResponseBody& response) {
    return HttpRequest(call, kUploadGetShape, response);
}

} // namespace dataaccess
