// The keys of 1.2 that every call reads besides its texts: its tag, its bounds and the trust of
// an upload. Parsed once at the entry, before anything is sent.
#ifndef DATAACCESS_CALL_CALLOPTIONS_H
#define DATAACCESS_CALL_CALLOPTIONS_H

#include <string>

struct CallTexts;

namespace dataaccess {

struct CallOptions {
    bool tagged = false;
    std::string tag;           // "calltag", non-empty when tagged
    long timeoutMs = 0;        // "timeoutMs"; 0: not given
    long connectTimeoutMs = 0; // "connectTimeoutMs"; 0: not given
    std::string uploadCaPath;  // "uploadcapath"; empty: not given
};

// Reads the keys into options. Empty when they are well formed, otherwise the refusal for the
// host, naming the key and why ("timeoutMs must be 1 to 2147483647 milliseconds").
std::string ReadCallOptions(const CallTexts& texts, CallOptions& options);

// A bound's value: decimal digits only, 1 to 2147483647; 0 for anything else.
long ParseBoundMs(const std::string& text) noexcept;

} // namespace dataaccess

#endif
