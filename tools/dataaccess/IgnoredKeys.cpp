#include "IgnoredKeys.h"

#include "Catalogue.h"
#include "Params.h"

#include <optional>

namespace tool {

namespace {

struct Ignored {
    const char* key;
    const char* instead; // the key that kind of call reads in its place; null: none
};

constexpr Ignored kByRequests[] = {
    {"uploadcapath", "capath"}, {"uploadhttpproxy", "httpproxy"}, {"uploaddomainip", "domainip"}};
constexpr Ignored kByFormPosts[] = {
    {"uploadcapath", "capath"}, {"uploadhttpproxy", "httpproxy"}, {"uploaddomainip", "domainip"},
    {"header", nullptr},        {"headerlines", nullptr},         {"contentType", nullptr}};
constexpr Ignored kByUploads[] = {
    {"capath", "uploadcapath"}, {"httpproxy", "uploadhttpproxy"}, {"domainip", "uploaddomainip"}};
constexpr Ignored kByUploadGets[] = {
    {"capath", "uploadcapath"}, {"httpproxy", "uploadhttpproxy"}, {"domainip", "uploaddomainip"},
    {"header", nullptr},        {"headerlines", nullptr},         {"contentType", nullptr}};

const char* KindName(CallKind kind) {
    switch (kind) {
    case CallKind::Request:
        return "requests";
    case CallKind::FormPost:
        return "form posts";
    case CallKind::Upload:
        return "uploads";
    case CallKind::UploadGet:
        return "an upload's plain GET";
    }
    return "this call";
}

template <std::size_t N> const Ignored* Find(const Ignored (&table)[N], const std::string& key) {
    for (const Ignored& entry : table) {
        if (key == entry.key) {
            return &entry;
        }
    }
    return nullptr;
}

const Ignored* IgnoredBy(CallKind kind, const std::string& key) {
    switch (kind) {
    case CallKind::Request:
        return Find(kByRequests, key);
    case CallKind::FormPost:
        return Find(kByFormPosts, key);
    case CallKind::Upload:
        return Find(kByUploads, key);
    case CallKind::UploadGet:
        return Find(kByUploadGets, key);
    }
    return nullptr;
}

} // namespace

CallKind KindOfCall(bool upload, int action) {
    const bool known = action >= 0 && action <= kLastAction;
    const MethodClass methodClass = known ? kActionNames[action].methodClass : METHOD_GET;
    if (upload) {
        return methodClass == METHOD_GET ? CallKind::UploadGet : CallKind::Upload;
    }
    return methodClass == METHOD_POST_FORM ? CallKind::FormPost : CallKind::Request;
}

std::vector<std::string> IgnoredKeyWarnings(const std::vector<std::string>& pairs, CallKind kind) {
    std::vector<std::string> warnings;
    for (const std::string& text : pairs) {
        const std::optional<KeyValue> pair = SplitKeyValue(text);
        if (!pair) {
            continue;
        }
        if (const Ignored* ignored = IgnoredBy(kind, pair->key)) {
            std::string warning = "parameter '" + pair->key + "' is ignored by " + KindName(kind);
            if (ignored->instead != nullptr) {
                warning += std::string(" (they read '") + ignored->instead + "')";
            }
            warnings.push_back(warning);
        }
    }
    return warnings;
}

} // namespace tool
