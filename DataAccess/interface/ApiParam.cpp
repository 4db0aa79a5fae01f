#include "DataAccess/DataAccess.h"
#include "interface/ParamKeys.h"
#include "interface/ParamMap.h"

#include <string_view>

namespace {

const std::string& Lookup(const ParamMap& params, const char* key) {
    static const std::string none;
    const auto found = params.entries.find(std::string_view(key));
    return found != params.entries.end() ? found->second : none;
}

} // namespace

CApiParam::CApiParam() : params_(new ParamMap), uploadCallBack_(nullptr), userData_(nullptr) {}

CApiParam::~CApiParam() {
    delete params_;
}

// Each copy owns its own ParamMap, because the destructor deletes it; the callback and the user
// pointer are copied as they are and refer to the same host data.
CApiParam::CApiParam(const CApiParam& other)
    : params_(new ParamMap(*other.params_)), uploadCallBack_(other.uploadCallBack_),
      userData_(other.userData_) {}

CApiParam& CApiParam::operator=(const CApiParam& other) {
    if (this != &other) {
        // Copy first, so a failed allocation leaves this object as it was.
        auto* copy = new ParamMap(*other.params_);
        delete params_;
        params_ = copy;
        uploadCallBack_ = other.uploadCallBack_;
        userData_ = other.userData_;
    }
    return *this;
}

void CApiParam::AddParam(const char* key, const char* value) {
    if (key == nullptr || value == nullptr) {
        return;
    }
    // The first value stored under a key stays.
    params_->entries.emplace(key, value);
}

void CApiParam::AddParam(char* key, char* value) {
    // The casts pick the const overload; without them this function would call itself without end.
    AddParam(static_cast<const char*>(key), static_cast<const char*>(value));
}

std::string CApiParam::GetUrlParam() const {
    return Lookup(*params_, dataaccess::kUrlKey);
}
std::string CApiParam::GetHeaderParam() const {
    return Lookup(*params_, dataaccess::kHeaderKey);
}
std::string CApiParam::GetDomainIP() const {
    return Lookup(*params_, dataaccess::kDomainIpKey);
}
std::string CApiParam::GetUrlPathParam() const {
    return Lookup(*params_, dataaccess::kPathParamKey);
}
std::string CApiParam::GetHttpProxyParam() const {
    return Lookup(*params_, dataaccess::kHttpProxyKey);
}
std::string CApiParam::GetContentTypeParam() const {
    return Lookup(*params_, dataaccess::kContentTypeKey);
}
std::string CApiParam::GetCAPathParam() const {
    return Lookup(*params_, dataaccess::kCaPathKey);
}

const std::string* ParamReader::Find(const CApiParam& param, const char* key) {
    const auto found = param.params_->entries.find(std::string_view(key));
    return found != param.params_->entries.end() ? &found->second : nullptr;
}

const std::string& ParamReader::Text(const CApiParam& param, const char* key) {
    return Lookup(*param.params_, key);
}

void CApiParam::SetUploadCallBack(UploadCallBack callBack) {
    uploadCallBack_ = callBack;
}

void CApiParam::SetUserData(void* userData) {
    userData_ = userData;
}
