// "request": SyncRequest with the parameters of the command line; the body goes out as is.
#include "BodyOutput.h"
#include "Commands.h"
#include "Params.h"

#include <DataAccess/DataAccess.h>

#include <cstdio>
#include <string>

namespace tool {
namespace {

const char* ResultName(RESULTCODE result) {
    switch (result) {
    case RC_OK:
        return "RC_OK";
    case RC_REQUEST_FAILED:
        return "RC_REQUEST_FAILED";
    case RC_CERT_ERROR:
        return "RC_CERT_ERROR";
    case RC_INVALID_ARG:
        return "RC_INVALID_ARG";
    }
    return "unknown result";
}

} // namespace

int RunRequest(const RequestOptions& options) {
    BodyOutput output;
    std::string error;
    if (!output.Open(options.outputPath, error)) {
        return ToolError(error);
    }
    const CApiParam param = MakeApiParam(options.params);
    char* body = nullptr;
    int bodyLength = 0;
    const RESULTCODE result = SyncRequest(static_cast<SP7_ACCESS_ACTION>(options.action), param,
                                          &body, options.baseUrl.c_str(), &bodyLength);
    // A failed transfer may still hand over the bytes that arrived; they are written too.
    const bool written = output.Write(body, bodyLength, error);
    ReleaseData(body);
    std::fprintf(stderr, "result: %s (%d), body: %d bytes\n", ResultName(result),
                 static_cast<int>(result), bodyLength);
    if (!written) {
        return ToolError(error);
    }
    return static_cast<int>(result);
}

} // namespace tool
