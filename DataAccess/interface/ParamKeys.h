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

// Every key of CApiParam's getters, in their order. Keys are compared byte by byte.
constexpr const char* kParamKeys[] = {kUrlKey,       kHeaderKey,      kDomainIpKey, kPathParamKey,
                                      kHttpProxyKey, kContentTypeKey, kCaPathKey};

// Read by every call since 1.2, through no getter of their own.
constexpr const char* kCallTagKey = "calltag";
constexpr const char* kTimeoutMsKey = "timeoutMs";
constexpr const char* kConnectTimeoutMsKey = "connectTimeoutMs";
constexpr const char* kUploadCaPathKey = "uploadcapath"; // SyncUpload only
constexpr const char* kCallKeys[] = {kCallTagKey, kTimeoutMsKey, kConnectTimeoutMsKey,
                                     kUploadCaPathKey};

// Read since 1.4: the upload's own proxy and DNS servers, header lines of any text, pinned
// public keys and compressed replies (see NetworkOptions.h).
constexpr const char* kUploadHttpProxyKey = "uploadhttpproxy"; // SyncUpload only
constexpr const char* kUploadDomainIpKey = "uploaddomainip";   // SyncUpload only
constexpr const char* kHeaderLinesKey = "headerlines";
constexpr const char* kPinnedPubKeyKey = "pinnedpubkey";
constexpr const char* kCompressedKey = "compressed";
constexpr const char* kNetworkKeys[] = {kUploadHttpProxyKey, kUploadDomainIpKey, kHeaderLinesKey,
                                        kPinnedPubKeyKey, kCompressedKey};

// Every key a call reads, in the order of kParamKeys, kCallKeys, then kNetworkKeys.
enum class CallKey {
    Url,
    Header,
    DomainIp,
    PathParam,
    HttpProxy,
    ContentType,
    CaPath,
    CallTag,
    TimeoutMs,
    ConnectTimeoutMs,
    UploadCaPath,
    UploadHttpProxy,
    UploadDomainIp,
    HeaderLines,
    PinnedPubKey,
    Compressed,
    Count
};
constexpr const char* kEveryCallKey[] = {kUrlKey,
                                         kHeaderKey,
                                         kDomainIpKey,
                                         kPathParamKey,
                                         kHttpProxyKey,
                                         kContentTypeKey,
                                         kCaPathKey,
                                         kCallTagKey,
                                         kTimeoutMsKey,
                                         kConnectTimeoutMsKey,
                                         kUploadCaPathKey,
                                         kUploadHttpProxyKey,
                                         kUploadDomainIpKey,
                                         kHeaderLinesKey,
                                         kPinnedPubKeyKey,
                                         kCompressedKey};
static_assert(sizeof kEveryCallKey / sizeof kEveryCallKey[0] ==
              static_cast<unsigned>(CallKey::Count));

} // namespace dataaccess

#endif
