// SyncRequest, SyncUpload, StopUploads and CancelCalls: the call read and checked, the
// transport, the call registered for CancelCalls, the dispatch. No exception leaves them: a
// failure of memory is a result like any other.
#include "api/RunCall.h"

#include "DataAccess/DataAccess.h"
#include "buffers/HostBuffer.h"
#include "call/CallRecord.h"
#include "call/CallRegistry.h"
#include "call/ReadCall.h"
#include "call/UploadStop.h"
#include "runtime/HttpTransport.h"

namespace dataaccess {

namespace {

// A call that could not run: the host still gets the buffer every result but RC_INVALID_ARG
// promises, empty (null only when not even one byte can be had).
int EndWithoutTransfer(int result, CURLcode code, const Call& call,
                       const char* text = nullptr) noexcept {
    RecordFailure(code, text);
    if (call.response != nullptr) {
        ResponseBody(0).HandOver(call.response, call.responseLen);
    }
    return result;
}

// Reads and checks the call, then dispatches it. `unavailable` is the result when there is no
// transport any more, `outOfMemory` when memory runs out; both hand over an empty buffer.
int Run(int action, const CApiParam* param, const char* baseUrl, Call& call, int unavailable,
        int outOfMemory) noexcept {
    ResetCallRecord();
    try {
        if (!ReadCall(action, param, baseUrl, call)) {
            return RC_INVALID_ARG;
        }
        bool startFailed = false;
        HttpTransport* transport = GetTransport(&startFailed);
        if (transport == nullptr && startFailed) {
            return EndWithoutTransfer(outOfMemory, CURLE_OUT_OF_MEMORY, call,
                                      "out of memory: libcurl or its TLS library could not start "
                                      "(the next call tries again)");
        }
        if (transport == nullptr) {
            return EndWithoutTransfer(unavailable, CURLE_FAILED_INIT, call);
        }
        RunningCall running;
        running.tag = call.tag;
        const CallRegistration registration(running);
        call.running = &running;
        return call.upload ? transport->DispatchUpload(call)
                           : static_cast<int>(transport->DispatchRequest(call));
    } catch (...) {
        return EndWithoutTransfer(outOfMemory, CURLE_OUT_OF_MEMORY, call);
    }
}

} // namespace

int RunRequest(int action, const CApiParam* param, void* response, const char* baseUrl,
               int* responseLen) noexcept {
    Call call;
    call.response = response;
    call.responseLen = responseLen;
    return Run(action, param, baseUrl, call, RC_REQUEST_FAILED, RC_REQUEST_FAILED);
}

int RunUpload(int action, const CApiParam* param, void* response, const char* baseUrl,
              int* responseLen, const char* filePath, UploadCallBack progress, void* userData,
              int imageFlag) noexcept {
    Call call;
    call.response = response;
    call.responseLen = responseLen;
    call.upload = true;
    call.filePath = filePath;
    call.image = imageFlag != 0;
    call.progress = progress;
    call.userData = userData;
    // libcurl's result codes travel in the RESULTCODE slot unchanged.
    return Run(action, param, baseUrl, call, CURLE_FAILED_INIT, CURLE_OUT_OF_MEMORY);
}

} // namespace dataaccess

RESULTCODE SyncRequest(SP7_ACCESS_ACTION action, const CApiParam& param, void* response,
                       const char* baseUrl, int* responseLen) {
    return static_cast<RESULTCODE>(
        dataaccess::RunRequest(action, &param, response, baseUrl, responseLen));
}

RESULTCODE SyncUpload(SP7_ACCESS_ACTION action, const CApiParam& param, void* response,
                      const char* baseUrl, int* responseLen, const char* filePath,
                      UploadCallBack progress, void* userData, int imageFlag) {
    return static_cast<RESULTCODE>(dataaccess::RunUpload(
        action, &param, response, baseUrl, responseLen, filePath, progress, userData, imageFlag));
}

RESULTCODE StopUploads() {
    dataaccess::g_uploadStop.StopAll();
    return RC_OK;
}

RESULTCODE CancelCalls(const char* tag) {
    if (tag != nullptr && *tag == '\0') {
        return RC_INVALID_ARG;
    }
    dataaccess::CancelRunningCalls(tag);
    return RC_OK;
}
