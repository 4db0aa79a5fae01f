// The C interface: each function is the C++ call of the same meaning. No exception leaves them:
// those that can meet one (memory running out) catch it and return their failure. A null
// parameter set reads as an empty one.
#include "DataAccess/DataAccessC.h"

#include "DataAccess/DataAccess.h"
#include "api/RunCall.h"

struct dataaccess_params {
    CApiParam param;
};

extern "C" {

dataaccess_params* dataaccess_params_new(void) {
    try {
        return new dataaccess_params;
    } catch (...) {
        return nullptr;
    }
}

void dataaccess_params_free(dataaccess_params* params) {
    delete params; // destructors never throw
}

int dataaccess_params_add(dataaccess_params* params, const char* key, const char* value) {
    if (params == nullptr || key == nullptr || value == nullptr) {
        return RC_INVALID_ARG;
    }
    try {
        params->param.AddParam(key, value);
        return RC_OK;
    } catch (...) {
        return RC_REQUEST_FAILED;
    }
}

int dataaccess_request(int action, const dataaccess_params* params, const char* base_url,
                       char** body, int* length) {
    return dataaccess::RunRequest(action, params != nullptr ? &params->param : nullptr, body,
                                  base_url, length);
}

int dataaccess_upload(int action, const dataaccess_params* params, const char* base_url,
                      const char* file_path, int image_flag,
                      void (*progress)(int first, int sent, void* user_data), void* user_data,
                      char** body, int* length) {
    return dataaccess::RunUpload(action, params != nullptr ? &params->param : nullptr, body,
                                 base_url, length, file_path, progress, user_data, image_flag);
}

void dataaccess_free(char* buffer) {
    ReleaseData(buffer);
}

int dataaccess_stop_uploads(void) {
    return StopUploads();
}

int dataaccess_action_info(int action, char** path, int* path_length, char** method,
                           int* method_length) {
    return GetErrorInfo(static_cast<SP7_ACCESS_ACTION>(action), path, path_length, method,
                        method_length);
}

int dataaccess_last_call_info(DataAccessCallInfo* info) {
    return GetLastCallInfo(info);
}

int dataaccess_set_trace(void (*trace)(const char* line, int length, void* user_data),
                         void* user_data) {
    return SetTraceCallBack(trace, user_data);
}

int dataaccess_cancel(const char* tag) {
    return CancelCalls(tag);
}

int dataaccess_last_response_headers(char** headers, int* length) {
    return GetLastResponseHeaders(headers, length);
}

const char* dataaccess_version(void) {
    return GetVersionText();
}

} // extern "C"
