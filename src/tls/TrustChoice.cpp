// The choice of a call's trust, the same on every system.
#include "tls/TrustChoice.h"

#include "platform/SystemRoots.h"
#include "tls/TrustStoreCache.h"

namespace dataaccess {

TrustChoice ChooseTrust(const char* ownBundle, const TrustStoreCache& cache) {
    TrustChoice choice;
    if (ownBundle != nullptr) {
        choice.ownBundle = ownBundle;
    }
    if (!choice.ownBundle.empty()) {
        choice.bundle = choice.ownBundle;
    } else if (!HasSystemRootList()) {
        choice.bundle = cache.Defaults().bundleFile;
    }
    choice.cached = cache.Usable() && (!choice.bundle.empty() || HasSystemRootList());
    return choice;
}

} // namespace dataaccess
