// "request": SyncRequest with the parameters of the command line; the body goes out as is.
#include "BodyOutput.h"
#include "CallReport.h"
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
    WarnAboutParams(options.params);
    const CApiParam param = MakeApiParam(options.params);
    CallEnd end;
    RESULTCODE result = RC_OK;
    {
        const TraceToStandardError trace(options.verbose);
        result = SyncRequest(static_cast<SP7_ACCESS_ACTION>(options.action), param, &end.body,
                             options.baseUrl.c_str(), &end.bodyLength);
    }
    end.succeeded = result == RC_OK;
    end.exitStatus = static_cast<int>(result);
    end.resultLine = std::string("result: ") + ResultName(result) + " (" +
                     std::to_string(static_cast<int>(result)) +
                     "), body: " + std::to_string(end.bodyLength) + " bytes";
    return FinishCall(options, false, end, output);
}

} // namespace tool
