// The two dispatchers: the routine by method class and the response handed to the host. The
// call was read and checked at the entry (ReadCall.h).
#include "http/MethodShapes.h"
#include "http/ResultMapping.h"
#include "runtime/HttpTransport.h"

namespace dataaccess {

namespace {

using Routine = CURLcode (HttpTransport::*)(const Call&, ResponseBody&);

// Indexed by METHOD_CLASS, as the shapes are.
constexpr Routine kRoutines[] = {
    &HttpTransport::HttpGet,        &HttpTransport::HttpPost,   &HttpTransport::HttpPostForm,
    &HttpTransport::HttpPut,        &HttpTransport::HttpDelete, &HttpTransport::HttpPutBody,
    &HttpTransport::HttpDeleteBody,
};
static_assert(sizeof(kRoutines) / sizeof(kRoutines[0]) ==
                  sizeof(kMethodShapes) / sizeof(kMethodShapes[0]),
              "one routine per method class");

// The routine of a method class; a value without a class of its own is a POST, as its shape.
Routine RoutineOf(int methodClass) {
    return methodClass >= 0 &&
                   methodClass < static_cast<int>(sizeof(kRoutines) / sizeof(kRoutines[0]))
               ? kRoutines[methodClass]
               : &HttpTransport::HttpPost;
}

} // namespace

RESULTCODE HttpTransport::DispatchRequest(const Call& call) {
    ResponseBody response(responseLimit);
    const CURLcode result = (this->*RoutineOf(call.methodClass))(call, response);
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
