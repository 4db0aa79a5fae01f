// What request and upload share around the library's call: warnings about the parameters, the
// library's trace on standard error, and the report once the call has ended.
#ifndef DATAACCESS_TOOL_CALLREPORT_H
#define DATAACCESS_TOOL_CALLREPORT_H

#include "BodyOutput.h"
#include "Commands.h"
#include "HeaderDump.h"

#include <DataAccess/DataAccess.h>

#include <string>
#include <vector>

namespace tool {

// Exit status with --fail for a reply of status 400 or more, as curl has it.
constexpr int kHttpErrorExit = 22;

// Prints "dataaccess: warning: ..." for each -p key the library would not read as meant, and
// for each key that the kind of call of @p action ignores.
void WarnAboutParams(const std::vector<std::string>& pairs, bool upload, int action);

// The call's pairs: the tool's own (its tag, the bounds), then the -p pairs.
std::vector<std::string> CallPairs(const RequestOptions& options);

// While it exists and @p on, the library's trace lines go to standard error.
class TraceToStandardError {
public:
    explicit TraceToStandardError(bool on);
    ~TraceToStandardError();
    TraceToStandardError(const TraceToStandardError&) = delete;
    TraceToStandardError& operator=(const TraceToStandardError&) = delete;

private:
    bool on_;
};

// Hints for a base URL without its trailing '/' or without a scheme; @p fullUrl is what the
// library made of it. Empty when the base URL has both.
std::vector<std::string> BaseUrlHints(const std::string& baseUrl, const std::string& fullUrl,
                                      bool upload);

struct CallEnd {
    bool succeeded = false; // the library reported success
    int exitStatus = 0;     // its result as the exit status
    std::string resultLine; // "result: ..." as the command shows it
    char* body = nullptr;   // the buffer handed over; released here
    int bodyLength = 0;
};

// Writes the response head for -D, prints the reply's HTTP status, for a failed call one error
// line (libcurl's code and text, or the status with --fail) and the hints, writes the body (a
// file only after success; nothing with --fail and a status of 400 or more) and the result
// line. Returns the exit status.
int FinishCall(const RequestOptions& options, bool upload, CallEnd end, BodyOutput& output,
               HeaderDump& dump);

} // namespace tool

#endif
