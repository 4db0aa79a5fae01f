// "upload": SyncUpload of one file with live progress; Ctrl-C cancels the upload, which is
// reported; the process then ends by that signal.
#include "BodyOutput.h"
#include "CallReport.h"
#include "Commands.h"
#include "HeaderDump.h"
#include "Interrupt.h"
#include "Params.h"
#include "ProgressBar.h"

#include <DataAccess/DataAccess.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {
namespace {

// Called by SyncUpload with the userData it was given, here the ProgressBar on UploadOnce's stack,
// which therefore has to outlive the call. The first argument goes unused: the bar takes its total
// from the size read before the upload.
void OnProgress(int, int sent, void* userData) {
    static_cast<ProgressBar*>(userData)->Update(sent);
}

// The size of a readable regular file, or an error text.
bool CheckFile(const std::string& path, long long& size, std::string& error) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        error = "cannot upload '" + path + "': " + std::strerror(errno);
        return false;
    }
    // stat follows symbolic links, so a link to a regular file passes, while a directory, pipe or
    // device is refused here.
    if (!S_ISREG(info.st_mode)) {
        error = "cannot upload '" + path + "': not a regular file";
        return false;
    }
    if (access(path.c_str(), R_OK) != 0) {
        error = "cannot upload '" + path + "': " + std::strerror(errno);
        return false;
    }
    size = static_cast<long long>(info.st_size);
    return true;
}

// Serves --no-check, where a file that cannot be used is no error yet: it gives 0, which the bar
// takes as an unknown total.
long long FileSizeOrZero(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)
               ? static_cast<long long>(info.st_size)
               : 0;
}

// libcurl's names of the results an upload most often ends with.
const char* CurlResultName(int code) {
    // A code not listed gives null, and ResultText then shows the number alone: 26 reads "libcurl
    // error 26 (CURLE_READ_ERROR)", 22 just "libcurl error 22".
    switch (code) {
    case 1:
        return "CURLE_UNSUPPORTED_PROTOCOL";
    case 3:
        return "CURLE_URL_MALFORMAT";
    case 6:
        return "CURLE_COULDNT_RESOLVE_HOST";
    case 7:
        return "CURLE_COULDNT_CONNECT";
    case 26:
        return "CURLE_READ_ERROR";
    case 28:
        return "CURLE_OPERATION_TIMEDOUT";
    case 35:
        return "CURLE_SSL_CONNECT_ERROR";
    case 42:
        return "CURLE_ABORTED_BY_CALLBACK";
    case 52:
        return "CURLE_GOT_NOTHING";
    case 55:
        return "CURLE_SEND_ERROR";
    case 56:
        return "CURLE_RECV_ERROR";
    case 60:
        return "CURLE_PEER_FAILED_VERIFICATION";
    case 77:
        return "CURLE_SSL_CACERT_BADFILE";
    default:
        return nullptr;
    }
}

std::string ResultText(int code) {
    if (code == 0) {
        return "OK";
    }
    std::string text = "libcurl error " + std::to_string(code);
    if (const char* name = CurlResultName(code)) {
        text += std::string(" (") + name + ")";
    }
    return text;
}

// The upload and its report; the process's exit status.
int UploadOnce(const UploadOptions& options) {
    long long fileSize = 0;
    std::string error;
    if (options.noCheck) {
        fileSize = FileSizeOrZero(options.filePath);
    } else if (!CheckFile(options.filePath, fileSize, error)) {
        return ToolError(error + " (--no-check leaves this to the library)");
    }
    BodyOutput output;
    HeaderDump dump;
    if (!output.Open(options.outputPath, error) || !dump.Open(options.dumpHeaderPath, error)) {
        return ToolError(error);
    }
    const std::vector<std::string> pairs = CallPairs(options);
    WarnAboutParams(pairs, true, options.action);
    const CApiParam param = MakeApiParam(pairs);
    ProgressBar progress(stderr, isatty(STDERR_FILENO) == 1, fileSize);
    CallEnd end;
    int result = 0;
    {
        const CancelOnInterrupt interrupt(kCallTag);
        const TraceToStandardError trace(options.verbose);
        result = static_cast<int>(SyncUpload(static_cast<SP7_ACCESS_ACTION>(options.action), param,
                                             &end.body, options.baseUrl.c_str(), &end.bodyLength,
                                             options.filePath.c_str(), OnProgress, &progress,
                                             options.image ? 1 : 0));
    }
    progress.Finish();
    end.succeeded = result == 0;
    end.exitStatus = result < 0 || result > 255 ? 255 : result;
    end.resultLine = "result: " + ResultText(result) +
                     (Interrupted() && result == 42 ? ", stopped by Ctrl-C" : "") +
                     ", body: " + std::to_string(end.bodyLength) + " bytes";
    return FinishCall(options, true, end, output, dump);
}

} // namespace

// UploadOnce has returned before StatusUnlessInterrupted sees the status. Its locals, the output
// and header dump among them, are thus destroyed before the process can end by the signal.
int RunUpload(const UploadOptions& options) {
    return StatusUnlessInterrupted(UploadOnce(options));
}

} // namespace tool
