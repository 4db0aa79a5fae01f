// The subcommands of the dataaccess tool; each returns the process's exit status.
#ifndef DATAACCESS_TOOL_COMMANDS_H
#define DATAACCESS_TOOL_COMMANDS_H

#include <string>
#include <vector>

namespace tool {

// Exit status of anything the tool itself refuses: the command line, a missing upload file,
// an output file that cannot be written. Distinct from the library's result codes.
constexpr int kToolError = 125;

struct RequestOptions {
    int action = 0;
    std::string baseUrl;
    std::vector<std::string> params; // "key=value" texts, checked by the parser
    std::string outputPath;          // empty: standard output
    bool fail = false;               // a reply of status 400 or more is a failure (exit 22)
    bool verbose = false;            // the library's trace lines on standard error
    double maxTime = 0;              // seconds, the whole call; 0: the library's bound
    double connectTimeout = 0;       // seconds, until connected; 0: the library's bound
    std::string dumpHeaderPath;      // the response head to FILE, "-": standard error
};

struct UploadOptions : RequestOptions {
    std::string filePath;
    bool image = false;
    bool noCheck = false;
};

int RunActions(bool markdown);
int RunInfo(int action);
int RunRequest(const RequestOptions& options);
int RunUpload(const UploadOptions& options);

// Prints "dataaccess: <message>" on standard error and returns kToolError.
int ToolError(const std::string& message);

} // namespace tool

#endif
