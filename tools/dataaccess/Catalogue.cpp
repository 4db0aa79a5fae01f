/*
 * Looks up one action's path through GetErrorInfo and copies it into a string, releasing both
 * library buffers whether or not the lookup succeeded.
 */
#include "Catalogue.h"

namespace tool {

std::string ActionPath(int action) {
    char* path = nullptr;
    int pathLength = 0;
    char* method = nullptr;
    int methodLength = 0;
    std::string text;
    if (GetErrorInfo(static_cast<SP7_ACCESS_ACTION>(action), &path, &pathLength, &method,
                     &methodLength) == RC_OK &&
        path != nullptr) {
        text.assign(path, static_cast<std::size_t>(pathLength));
    }
    ReleaseData(path);
    ReleaseData(method);
    return text;
}

} // namespace tool
