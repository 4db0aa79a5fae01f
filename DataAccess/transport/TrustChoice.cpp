// The choice of a call's trust, the same with every TLS backend (transport/TrustStore.cpp for
// OpenSSL, platform/windows/TrustStore.cpp for Schannel).
#include "transport/TrustStore.h"

namespace dataaccess {

TrustChoice ChooseTrust(const char* ownBundle, const TrustStoreCache& cache) {
    TrustChoice choice;
    if (ownBundle != nullptr) {
        choice.ownBundle = ownBundle;
    }
    choice.bundle = choice.ownBundle.empty() ? cache.Defaults().bundleFile : choice.ownBundle;
    choice.cached = cache.Usable() && !choice.bundle.empty();
    return choice;
}

} // namespace dataaccess
