// The two dispatchers: the routine by method class and the response handed to the host. The
// call was read and checked at the entry (ReadCall.h).
#include "http/MethodShapes.h"
#include "http/ResultMapping.h"
#include "runtime/HttpTransport.h"

namespace dataaccess {

RESULTCODE HttpTransport::DispatchRequest(const Call& call) {
    ResponseBody response(responseLimit);
    const MethodShape& shape = ShapeOf(call.methodClass);
    const CURLcode result = shape.text == TextPlace::Form ? HttpPostForm(call, response)
                                                          : HttpRequest(call, shape, response);
    response.HandOver(call.response, call.responseLen);
    return MapCurlResult(result);
}

int HttpTransport::DispatchUpload(const Call& call) {
    ResponseBody response(responseLimit);
    const CURLcode result = call.methodClass == METHOD_GET ? HttpPlainGet(call, response)
                                                           : HttpUploadFile(call, response);
    if (result == CURLE_URL_MALFORMAT) {
        // libcurl's 3 is RC_INVALID_ARG: nothing handed over, so the value means one thing.
        return RC_INVALID_ARG;
    }
    response.HandOver(call.response, call.responseLen);
    return static_cast<int>(result);
}

} // namespace dataaccess
