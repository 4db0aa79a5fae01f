// SyncRequest, SyncUpload and StopUploads: the request's values, the full URL, the transport.
#include "DataAccess/DataAccess.h"
#include "interface/ActionCatalogue.h"
#include "transport/HttpTransport.h"

namespace {

// The seven values of a parameter set, copied for the duration of one call.
struct RequestValues {
    explicit RequestValues(const CApiParam& param)
        : url(param.GetUrlParam()), header(param.GetHeaderParam()), domainIp(param.GetDomainIP()),
          pathParam(param.GetUrlPathParam()), httpProxy(param.GetHttpProxyParam()),
          contentType(param.GetContentTypeParam()), caPath(param.GetCAPathParam()) {}
    std::string url;
    std::string header;
    std::string domainIp;
    std::string pathParam;
    std::string httpProxy;
    std::string contentType;
    std::string caPath;
};

// Base address, action path and "pathparam" value, joined with nothing in between.
std::string FullUrl(const char* baseUrl, int action, const RequestValues& values) {
    return baseUrl + dataaccess::ActionPath(action) + values.pathParam;
}

} // namespace

RESULTCODE SyncRequest(SP7_ACCESS_ACTION action, const CApiParam& param, void* response,
                       const char* baseUrl, int* responseLen) {
    if (responseLen == nullptr || baseUrl == nullptr) {
        return RC_INVALID_ARG;
    }
    const RequestValues values(param);
    const std::string fullUrl = FullUrl(baseUrl, action, values);
    const int methodClass = dataaccess::ActionMethodClass(action);
    return dataaccess::GetTransport().DispatchRequest(
        fullUrl.c_str(), methodClass, values.url.c_str(), values.header.c_str(),
        values.domainIp.c_str(), values.httpProxy.c_str(), values.contentType.c_str(),
        values.caPath.c_str(), response, responseLen);
}

RESULTCODE SyncUpload(SP7_ACCESS_ACTION action, const CApiParam& param, void* response,
                      const char* baseUrl, int* responseLen, const char* filePath,
                      UploadCallBack progress, void* userData, int imageFlag) {
    if (responseLen == nullptr || baseUrl == nullptr) {
        return RC_INVALID_ARG;
    }
    const RequestValues values(param);
    const std::string fullUrl = FullUrl(baseUrl, action, values);
    const int methodClass = dataaccess::ActionMethodClass(action);
    // libcurl's result codes travel in the RESULTCODE slot unchanged.
    return static_cast<RESULTCODE>(dataaccess::GetTransport().DispatchUpload(
        fullUrl.c_str(), methodClass, values.url.c_str(), filePath, values.header.c_str(),
        values.contentType.c_str(), response, responseLen, progress, userData, imageFlag));
}

RESULTCODE StopUploads() {
    // Without a transport no upload runs; creating one here would not be signal-safe.
    if (dataaccess::HttpTransport* transport = dataaccess::ExistingTransport()) {
        transport->StopUploads();
    }
    return RC_OK;
}
