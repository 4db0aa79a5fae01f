#include "DataAccess/DataAccess.h"
#include "call/ParamKeys.h"
#include "call/ParamMap.h"

#include <string_view>

namespace {

const std::string kNone;

// A set that never had an entry holds no map.
const std::string& Lookup(const ParamMap* params, const char* key) {
    if (params == nullptr) {
        return kNone;
    }
    const auto found = params->entries.find(std::string_view(key));
    return found != params->entries.end() ? found->second : kNone;
}

// A copy of the entries; null for none, so that copying an empty set allocates nothing.
ParamMap* CopyOf(const ParamMap* params) {
    return params != nullptr ? new ParamMap(*params) : nullptr;
}

// The call keys with their lengths, so that most entries are told apart by length alone.
struct KnownKeys {
    std::string_view keys[static_cast<unsigned>(dataaccess::CallKey::Count)];
    constexpr KnownKeys() {
        for (unsigned i = 0; i < static_cast<unsigned>(dataaccess::CallKey::Count); ++i) {
            keys[i] = dataaccess::kEveryCallKey[i];
        }
    }
};
constexpr KnownKeys kKnownKeys;

} // namespace

// The entries are made with the first one, so that an empty set never allocates (and its
// constructor never throws).
CApiParam::CApiParam() : params_(nullptr), uploadCallBack_(nullptr), userData_(nullptr) {}

CApiParam::~CApiParam() {
    delete params_;
}

CApiParam::CApiParam(const CApiParam& other)
    : params_(CopyOf(other.params_)), uploadCallBack_(other.uploadCallBack_),
      userData_(other.userData_) {}

CApiParam& CApiParam::operator=(const CApiParam& other) {
    if (this != &other) {
        // Copy first, so a failed allocation leaves this object as it was.
        ParamMap* copy = CopyOf(other.params_);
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
    if (params_ == nullptr) {
        params_ = new ParamMap;
    }
    // The first value stored under a key stays. A failed allocation leaves the set as it was.
    params_->entries.emplace(key, value);
}

void CApiParam::AddParam(char* key, char* value) {
    AddParam(static_cast<const char*>(key), static_cast<const char*>(value));
}

std::string CApiParam::GetUrlParam() const {
    return Lookup(params_, dataaccess::kUrlKey);
}
std::string CApiParam::GetHeaderParam() const {
    return Lookup(params_, dataaccess::kHeaderKey);
}
std::string CApiParam::GetDomainIP() const {
    return Lookup(params_, dataaccess::kDomainIpKey);
}
std::string CApiParam::GetUrlPathParam() const {
    return Lookup(params_, dataaccess::kPathParamKey);
}
std::string CApiParam::GetHttpProxyParam() const {
    return Lookup(params_, dataaccess::kHttpProxyKey);
}
std::string CApiParam::GetContentTypeParam() const {
    return Lookup(params_, dataaccess::kContentTypeKey);
}
std::string CApiParam::GetCAPathParam() const {
    return Lookup(params_, dataaccess::kCaPathKey);
}

void ParamReader::FindCallTexts(const CApiParam& param,
                                const std::string* (&found)[kKeys]) noexcept {
    if (param.params_ == nullptr) {
        return;
    }
    for (const auto& [key, value] : param.params_->entries) {
        for (unsigned i = 0; i < kKeys; ++i) {
            if (key == kKnownKeys.keys[i]) {
                found[i] = &value;
                break;
            }
        }
    }
}

void CApiParam::SetUploadCallBack(UploadCallBack callBack) {
    uploadCallBack_ = callBack;
}

void CApiParam::SetUserData(void* userData) {
    userData_ = userData;
}
