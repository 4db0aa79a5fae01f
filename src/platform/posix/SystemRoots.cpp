#include "platform/SystemRoots.h"

namespace dataaccess {

// Linux keeps its roots in files, libcurl's default bundle among them.
bool HasSystemRootList() noexcept {
    return false;
}

bool ReadSystemRootList(std::vector<std::string>&) {
    return false;
}

bool SystemRootListChanged() noexcept {
    return false;
}

void BuildChainThroughSystem(const std::vector<std::string>&) noexcept {}

} // namespace dataaccess
