// The choice of a call's trust.
#ifndef DATAACCESS_TLS_TRUSTCHOICE_H
#define DATAACCESS_TLS_TRUSTCHOICE_H

#include <string>

namespace dataaccess {

class TrustStoreCache;

// The trust a call's peers are verified with: the host's own bundle file when one is given (a
// request's "capath", an upload's "uploadcapath"), otherwise the system's list of roots where
// it keeps one (Windows), libcurl's default bundle elsewhere; and whether the cache serves it
// parsed, or libcurl loads it itself.
struct TrustChoice {
    std::string ownBundle; // the host's file; empty: the system's default
    std::string bundle;    // the file that verifies: ownBundle, or the default bundle; empty
                           // for the system's list
    bool cached = false;   // the cache installs the parsed store on the TLS contexts
    // What keeps pooled handles of one trust apart from those of another.
    const std::string& PoolKey() const noexcept { return ownBundle; }
};

// The one place where a call's trust is chosen; every routine asks it.
TrustChoice ChooseTrust(const char* ownBundle, const TrustStoreCache& cache);

} // namespace dataaccess

#endif
