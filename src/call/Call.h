// One call as the host made it: read from the exported function's arguments and the parameter
// set, and checked, once at the entry (ReadCall.h); every layer below reads it and none checks it
// again. The texts point into the host's parameter set, which outlives the call.
#ifndef DATAACCESS_CALL_CALL_H
#define DATAACCESS_CALL_CALL_H

#include "DataAccess/DataAccess.h"

#include <string>

namespace dataaccess {

struct RunningCall;

// The text of a key the host did not give.
inline const std::string kNoText;

struct Call {
    // What is sent. The URL is base address, action path and "pathparam", then the query of the
    // classes that send the "url" text in it ("?" and the text), or for the plain GET of an
    // upload the text itself.
    std::string url;
    int methodClass = 0;                       // METHOD_CLASS; outside the catalogue: a POST
    const std::string* text = &kNoText;        // "url": the query, body or form text
    const std::string* header = &kNoText;      // "header"
    const std::string* contentType = &kNoText; // "contentType", a whole header line
    const std::string* headerLines = nullptr;  // "headerlines", well formed; null: none

    // The route and the trust, already chosen for the kind of call: an upload and its plain GET
    // take "uploaddomainip", "uploadhttpproxy" and "uploadcapath", a request "domainip",
    // "httpproxy" and "capath".
    const std::string* dnsServers = &kNoText;  // empty: the system's resolver
    const std::string* proxy = nullptr;        // "system": the system's settings; null: none
    const char* caBundle = "";                 // empty: the default trust store
    const std::string* pinnedPubKey = nullptr; // "pinnedpubkey", well formed; null: none
    bool compressed = false;                   // "compressed" is "1"

    // Its tag, its bounds in milliseconds (0: the transport's for the kind of call) and its
    // standing among the running calls, where CancelCalls finds it by its tag.
    const char* tag = nullptr; // "calltag", not empty; null: untagged
    long timeoutMs = 0;
    long connectTimeoutMs = 0;
    RunningCall* running = nullptr; // null: not cancellable

    // Uploads.
    bool upload = false;
    const char* filePath = "";         // empty: the fixed test part
    bool image = false;                // the file part is image/jpeg
    UploadCallBack progress = nullptr; // the host's progress reports; may be null
    void* userData = nullptr;

    // Where the response body goes.
    void* response = nullptr;
    int* responseLen = nullptr;
};

// The proxy value that stands for the system's proxy settings.
constexpr const char* kSystemProxy = "system";

} // namespace dataaccess

#endif
