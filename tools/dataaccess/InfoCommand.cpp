// "info": what GetErrorInfo tells about one action.
#include "Commands.h"

#include <DataAccess/DataAccess.h>

#include <cstdio>
#include <string>

namespace tool {

// The fields are printed even when the lookup fails, with whatever GetErrorInfo left in them; the
// error line and exit status 125 follow.
int RunInfo(int action) {
    char* path = nullptr;
    int pathLength = 0;
    char* method = nullptr;
    int methodLength = 0;
    const RESULTCODE result = GetErrorInfo(static_cast<SP7_ACCESS_ACTION>(action), &path,
                                           &pathLength, &method, &methodLength);
    // A null pointer becomes empty text; otherwise the reported length, not a terminator, decides
    // how much is copied.
    const auto text = [](const char* data, int length) {
        return data == nullptr ? std::string()
                               : std::string(data, static_cast<std::size_t>(length));
    };
    std::printf("action:        %d\n", action);
    std::printf("path:          %s\n", text(path, pathLength).c_str());
    std::printf("path length:   %d\n", pathLength);
    std::printf("method:        %s\n", text(method, methodLength).c_str());
    std::printf("method length: %d\n", methodLength);
    // The lines above printed from copies, so both buffers can go before the result is looked at.
    ReleaseData(path);
    ReleaseData(method);
    if (result != RC_OK) {
        return ToolError("GetErrorInfo returned " + std::to_string(result));
    }
    return 0;
}

} // namespace tool
