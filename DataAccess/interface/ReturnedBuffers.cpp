// GetErrorInfo and ReleaseData: the catalogue's answers in buffers the host releases.
#include "DataAccess/DataAccess.h"
#include "interface/ActionCatalogue.h"
#include "transport/ResponseText.h"

namespace {

const char* MethodName(dataaccess::METHOD_CLASS methodClass) {
    switch (methodClass) {
    case dataaccess::METHOD_POST:
        return "post";
    case dataaccess::METHOD_POST_FORM:
        return "postbody";
    default:
        return "get";
    }
}

} // namespace

RESULTCODE GetErrorInfo(SP7_ACCESS_ACTION action, void* path, int* pathLen, void* method,
                        int* methodLen) {
    if (path == nullptr || pathLen == nullptr || method == nullptr || methodLen == nullptr) {
        return RC_INVALID_ARG;
    }
    const int number = static_cast<int>(action);
    const std::string actionPath = dataaccess::ActionPath(number);
    if (actionPath.empty()) {
        *pathLen = 0; // the host's buffer pointer keeps what it held
    } else {
        dataaccess::CopyResponse(actionPath, path, pathLen);
    }
    dataaccess::CopyResponse(MethodName(dataaccess::ActionMethodClass(number)), method, methodLen);
    return RC_OK;
}

RESULTCODE ReleaseData(void* data) {
    delete[] static_cast<char*>(data);
    return RC_OK;
}
