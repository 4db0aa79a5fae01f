// The keys of a CApiParam that the library reads. Header-only, so that the example tool can
// tell a host's misspelt key from a known one.
#ifndef DATAACCESS_INTERFACE_PARAMKEYS_H
#define DATAACCESS_INTERFACE_PARAMKEYS_H

namespace dataaccess {

constexpr const char* kUrlKey = "url";
constexpr const char* kHeaderKey = "header";
constexpr const char* kDomainIpKey = "domainip";
constexpr const char* kPathParamKey = "pathparam";
constexpr const char* kHttpProxyKey = "httpproxy";
constexpr const char* kContentTypeKey = "contentType";
constexpr const char* kCaPathKey = "capath";

// Every key read, in the order of CApiParam's getters. Keys are compared byte by byte.
constexpr const char* kParamKeys[] = {kUrlKey,       kHeaderKey,      kDomainIpKey, kPathParamKey,
                                      kHttpProxyKey, kContentTypeKey, kCaPathKey};

} // namespace dataaccess

#endif
