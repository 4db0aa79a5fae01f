// SyncRequest, SyncUpload, StopUploads and CancelCalls: the request's values, the full URL, the
// transport. No exception leaves them: a failure of memory is a result like any other.
#include "DataAccess/DataAccess.h"
#include "call/ActionCatalogue.h"
#include "call/CallArguments.h"
#include "call/CallOptions.h"
#include "call/NetworkOptions.h"
#include "call/ParamKeys.h"
#include "call/ParamMap.h"
#include "call/CallRecord.h"
#include "call/CallRegistry.h"
#include "buffers/HostBuffer.h"
#include "runtime/HttpTransport.h"
#include "call/UploadStop.h"

#include <utility>

namespace {

// The seven values of a parameter set, read in place for the duration of one call.
struct RequestValues {
    using Key = dataaccess::CallKey;
    explicit RequestValues(const CallTexts& texts)
        : url(texts.Text(Key::Url)), header(texts.Text(Key::Header)),
          domainIp(texts.Text(Key::DomainIp)), pathParam(texts.Text(Key::PathParam)),
          httpProxy(texts.Text(Key::HttpProxy)), contentType(texts.Text(Key::ContentType)),
          caPath(texts.Text(Key::CaPath)) {}
    const std::string& url;
    const std::string& header;
    const std::string& domainIp;
    const std::string& pathParam;
    const std::string& httpProxy;
    const std::string& contentType;
    const std::string& caPath;
};

// Base address, action path and "pathparam" value, joined with nothing in between.
std::string FullUrl(const char* baseUrl, int action, const RequestValues& values) {
    const std::string_view base(baseUrl);
    const std::string_view path(dataaccess::ActionPathText(action));
    std::string url;
    // Room for the query that GET, PUT and DELETE append.
    url.reserve(base.size() + path.size() + values.pathParam.size() + 1 + values.url.size());
    url.append(base).append(path).append(values.pathParam);
    return url;
}

// A call that could not run: the host still gets the buffer every result but RC_INVALID_ARG
// promises, empty (null only when not even one byte can be had).
int EndWithoutTransfer(int result, CURLcode code, void* response, int* responseLen,
                       const char* text = nullptr) noexcept {
    dataaccess::RecordFailure(code, text);
    if (response != nullptr) {
        dataaccess::ResponseBody(0).HandOver(response, responseLen);
    }
    return result;
}

// Checks the arguments, copies the request's values and composes the URL, then dispatches.
// `unavailable` is the result when there is no transport any more, `outOfMemory` when memory
// runs out; both hand over an empty buffer.
template <typename Dispatch> int Call(SP7_ACCESS_ACTION action, dataaccess::CallArguments call,
                                      void* response, int* responseLen, int unavailable,
                                      int outOfMemory, Dispatch dispatch) noexcept {
    dataaccess::ResetCallRecord();
    try {
        // The parameter set is read once, in one pass over its entries.
        CallTexts texts;
        ParamReader::ReadCallTexts(*call.param, texts);
        call.texts = &texts;
        if (dataaccess::RefuseCall(call)) {
            return RC_INVALID_ARG;
        }
        dataaccess::CallOptions options;
        std::string refusal = dataaccess::ReadCallOptions(texts, options);
        dataaccess::NetworkSettings network;
        if (refusal.empty()) {
            refusal = dataaccess::ReadNetworkOptions(texts, network);
        }
        if (!refusal.empty()) {
            dataaccess::RecordRefusal(refusal);
            return RC_INVALID_ARG;
        }
        const RequestValues values(texts);
        std::string fullUrl = FullUrl(call.baseUrl, action, values);
        bool startFailed = false;
        dataaccess::HttpTransport* transport = dataaccess::GetTransport(&startFailed);
        if (transport == nullptr && startFailed) {
            return EndWithoutTransfer(outOfMemory, CURLE_OUT_OF_MEMORY, response, responseLen,
                                      "out of memory: libcurl or its TLS library could not start "
                                      "(the next call tries again)");
        }
        if (transport == nullptr) {
            return EndWithoutTransfer(unavailable, CURLE_FAILED_INIT, response, responseLen);
        }
        dataaccess::RunningCall running;
        running.tag = options.tagged ? options.tag.c_str() : nullptr;
        const dataaccess::CallRegistration registration(running);
        const dataaccess::CallSettings settings{options.timeoutMs, options.connectTimeoutMs,
                                                options.uploadCaPath.c_str(), &running, &network};
        return dispatch(*transport, values, std::move(fullUrl),
                        dataaccess::ActionMethodClass(action), settings);
    } catch (...) {
        return EndWithoutTransfer(outOfMemory, CURLE_OUT_OF_MEMORY, response, responseLen);
    }
}

} // namespace

RESULTCODE SyncRequest(SP7_ACCESS_ACTION action, const CApiParam& param, void* response,
                       const char* baseUrl, int* responseLen) {
    return static_cast<RESULTCODE>(
        Call(action, {response, responseLen, baseUrl, false, nullptr, &param}, response,
             responseLen, RC_REQUEST_FAILED, RC_REQUEST_FAILED,
             [&](dataaccess::HttpTransport& transport, const RequestValues& values,
                 std::string fullUrl, int methodClass, const dataaccess::CallSettings& call) {
                 return static_cast<int>(transport.DispatchRequest(
                     std::move(fullUrl), methodClass, values.url, values.header, values.domainIp,
                     values.httpProxy, values.contentType, values.caPath.c_str(), response,
                     responseLen, call));
             }));
}

RESULTCODE SyncUpload(SP7_ACCESS_ACTION action, const CApiParam& param, void* response,
                      const char* baseUrl, int* responseLen, const char* filePath,
                      UploadCallBack progress, void* userData, int imageFlag) {
    // libcurl's result codes travel in the RESULTCODE slot unchanged.
    return static_cast<RESULTCODE>(
        Call(action, {response, responseLen, baseUrl, true, filePath, &param}, response,
             responseLen, CURLE_FAILED_INIT, CURLE_OUT_OF_MEMORY,
             [&](dataaccess::HttpTransport& transport, const RequestValues& values,
                 std::string fullUrl, int methodClass, const dataaccess::CallSettings& call) {
                 return transport.DispatchUpload(fullUrl.c_str(), methodClass, values.url.c_str(),
                                                 filePath, values.header.c_str(),
                                                 values.contentType.c_str(), response, responseLen,
                                                 progress, userData, imageFlag, call);
             }));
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
