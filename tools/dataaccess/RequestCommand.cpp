// "request": SyncRequest with the parameters of the command line; the body goes out as is.
// Ctrl-C cancels the request, which is reported; the process then ends by that signal.
#include "BodyOutput.h"
#include "CallReport.h"
#include "Commands.h"
#include "HeaderDump.h"
#include "Interrupt.h"
#include "Params.h"

#include <DataAccess/DataAccess.h>

#include <cstdio>
#include <string>
#include <vector>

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
    // Placed after the switch, so a value outside the four cases still gets a text.
    return "unknown result";
}

int RequestOnce(const RequestOptions& options) {
    BodyOutput output;
    HeaderDump dump;
    std::string error;
    if (!output.Open(options.outputPath, error) || !dump.Open(options.dumpHeaderPath, error)) {
        return ToolError(error);
    }
    const std::vector<std::string> pairs = CallPairs(options);
    WarnAboutParams(pairs, false, options.action);
    const CApiParam param = MakeApiParam(pairs);
    CallEnd end;
    RESULTCODE result = RC_OK;
    {
        const CancelOnInterrupt interrupt(kCallTag);
        const TraceToStandardError trace(options.verbose);
        result = SyncRequest(static_cast<SP7_ACCESS_ACTION>(options.action), param, &end.body,
                             options.baseUrl.c_str(), &end.bodyLength);
    }
    end.succeeded = result == RC_OK;
    end.exitStatus = static_cast<int>(result);
    end.resultLine = std::string("result: ") + ResultName(result) + " (" +
                     std::to_string(static_cast<int>(result)) + ")" +
                     (Interrupted() && result != RC_OK ? ", stopped by Ctrl-C" : "") +
                     ", body: " + std::to_string(end.bodyLength) + " bytes";
    return FinishCall(options, false, end, output, dump);
}

} // namespace

int RunRequest(const RequestOptions& options) {
    // RequestOnce has returned by then, so its output objects are destroyed before a raised SIGINT
    // can end the process.
    return StatusUnlessInterrupted(RequestOnce(options));
}

} // namespace tool
