// GetLastCallInfo, GetLastResponseHeaders, SetTraceCallBack and GetVersionText: what a host
// learns about its calls.
#include "DataAccess/DataAccess.h"
#include "call/CallRecord.h"
#include "buffers/HostBuffer.h"
#include "trace/TraceHook.h"

#include <curl/curl.h>

#include <cstdio>

RESULTCODE GetLastCallInfo(DataAccessCallInfo* info) {
    if (info == nullptr || info->size < static_cast<int>(sizeof(DataAccessCallInfo))) {
        return RC_INVALID_ARG;
    }
    dataaccess::ReadCallRecord(*info);
    return RC_OK;
}

RESULTCODE GetLastResponseHeaders(void* headers, int* length) {
    if (headers == nullptr || length == nullptr) {
        return RC_INVALID_ARG;
    }
    const std::string_view head = dataaccess::LastResponseHead();
    char* buffer = dataaccess::MakeHostBuffer(head.empty() ? "" : head.data(), head.size());
    if (buffer == nullptr) {
        return RC_REQUEST_FAILED; // out of memory: nothing to hand out
    }
    *static_cast<char**>(headers) = buffer;
    *length = static_cast<int>(head.size());
    return RC_OK;
}

RESULTCODE SetTraceCallBack(TraceCallBack callBack, void* userData) {
    dataaccess::SetTraceHook(callBack, userData);
    return RC_OK;
}

namespace {

// Filled once; a plain array, so that it outlives every exit handler of the host.
char g_versionText[256];

void FillVersionText() noexcept {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const char* curlVersion = info != nullptr && info->version != nullptr ? info->version : "?";
    const char* tls = info != nullptr && info->ssl_version != nullptr ? info->ssl_version : "";
    std::snprintf(g_versionText, sizeof g_versionText, "LibDataAccess %s libcurl/%s%s%s",
                  DATAACCESS_VERSION_STRING, curlVersion, *tls != '\0' ? " " : "", tls);
}

} // namespace

const char* GetVersionText() {
    // A function-local static is made once, thread-safe, and (unlike std::call_once) cannot throw.
    static const bool filled = (FillVersionText(), true);
    static_cast<void>(filled);
    return g_versionText;
}
