#include "CallReport.h"

#include "Catalogue.h"
#include "IgnoredKeys.h"
#include "Interrupt.h"
#include "Params.h"

#include <DataAccess/DataAccess.h>

#include <cstdio>
#include <unistd.h>

namespace tool {
namespace {

// Non-null user data: standard error is a terminal, where a progress bar may stand on the
// current line; the trace line replaces it, and the bar is drawn again below.
void WriteTraceLine(const char* line, int length, void* userData) {
    // The escape sequence returns to the start of the line and erases it. The precision limits the
    // output to length bytes, so the line needs no terminator.
    std::fprintf(stderr, "%s%.*s\n", userData != nullptr ? "\r\033[K" : "", length, line);
}

DataAccessCallInfo LastCallInfo() {
    DataAccessCallInfo info{};
    info.size = sizeof info;
    if (GetLastCallInfo(&info) != RC_OK) {
        // Without call details the code is -1, which FinishCall does not take for a failed
        // transfer, as it looks for values above 0.
        info.curlCode = -1;
    }
    return info;
}

std::string FullUrl(const RequestOptions& options) {
    return options.baseUrl + ActionPath(options.action) + FirstValue(options.params, kPathParamKey);
}

} // namespace

void WarnAboutParams(const std::vector<std::string>& pairs, bool upload, int action) {
    for (const std::string& warning : ParamWarnings(pairs)) {
        std::fprintf(stderr, "dataaccess: warning: %s\n", warning.c_str());
    }
    for (const std::string& warning : IgnoredKeyWarnings(pairs, KindOfCall(upload, action))) {
        std::fprintf(stderr, "dataaccess: warning: %s\n", warning.c_str());
    }
}

std::vector<std::string> CallPairs(const RequestOptions& options) {
    std::vector<std::string> pairs = ToolPairs(kCallTag, options.maxTime, options.connectTimeout);
    pairs.insert(pairs.end(), options.params.begin(), options.params.end());
    return pairs;
}

TraceToStandardError::TraceToStandardError(bool on) : on_(on) {
    // Static because the callback holds this address after the constructor returns; only its being
    // non-null matters, not the value.
    static int terminal = 1;
    if (on_) {
        SetTraceCallBack(WriteTraceLine, isatty(STDERR_FILENO) == 1 ? &terminal : nullptr);
    }
}

TraceToStandardError::~TraceToStandardError() {
    // An object created with tracing off leaves the callback as it is.
    if (on_) {
        SetTraceCallBack(nullptr, nullptr);
    }
}

std::vector<std::string> BaseUrlHints(const std::string& baseUrl, const std::string& fullUrl,
                                      bool upload) {
    std::vector<std::string> hints;
    if (baseUrl.find("://") == std::string::npos) {
        hints.push_back(
            std::string("the base URL names no scheme (http:// or https://): ") +
            (upload ? "an upload then goes to https://" : "a request then goes to http://"));
    }
    if (baseUrl.empty() || baseUrl.back() != '/') {
        hints.push_back("the base URL does not end in '/': the action's path is joined to it "
                        "directly, giving " +
                        fullUrl);
    }
    return hints;
}

int FinishCall(const RequestOptions& options, bool upload, CallEnd end, BodyOutput& output,
               HeaderDump& dump) {
    std::string error;
    bool written = dump.Write(error);
    const DataAccessCallInfo info = LastCallInfo();
    if (info.httpStatus > 0) {
        std::fprintf(stderr, "status: %d\n", info.httpStatus);
    }
    const bool transferFailed = info.curlCode > 0;
    const bool httpFailed = options.fail && info.httpStatus >= 400;
    if (transferFailed) {
        std::fprintf(stderr, "error: (%d) %s\n", info.curlCode,
                     info.errorText[0] != '\0' ? info.errorText : "no further text from libcurl");
    } else if (info.curlCode < 0 && info.errorText[0] != '\0') {
        // Refused before any transfer (RC_INVALID_ARG): the library names what it refused.
        std::fprintf(stderr, "error: %s\n", info.errorText);
    } else if (httpFailed) {
        std::fprintf(stderr, "error: (%d) The requested URL returned error: %d\n", kHttpErrorExit,
                     info.httpStatus);
    }
    if ((transferFailed && !Interrupted()) || info.httpStatus >= 400) {
        for (const std::string& hint : BaseUrlHints(options.baseUrl, FullUrl(options), upload)) {
            std::fprintf(stderr, "hint: %s\n", hint.c_str());
        }
    }

    // A failed transfer may still hand over the bytes that arrived: standard output shows
    // them, a file is left as it was, which the result line tells.
    const bool keep = end.succeeded && !httpFailed;
    if (written && !httpFailed && (keep || !output.ToFile())) {
        written = output.Write(end.body, end.bodyLength, error);
    }
    ReleaseData(end.body);
    std::string resultLine = end.resultLine;
    if (!keep && output.ToFile()) {
        output.Discard();
        resultLine += ", '" + output.Path() + "' not written";
    }
    std::fprintf(stderr, "%s\n", resultLine.c_str());
    if (written && keep) {
        written = output.Commit(error);
    }
    if (!written) {
        return ToolError(error);
    }
    return httpFailed ? kHttpErrorExit : end.exitStatus;
}

} // namespace tool
