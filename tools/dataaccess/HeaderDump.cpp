#include "HeaderDump.h"

#include <DataAccess/DataAccess.h>

#include <cerrno>
#include <cstring>

namespace tool {

HeaderDump::~HeaderDump() {
    // Standard error is borrowed, so only a stream from fopen is closed.
    if (file_ != nullptr && file_ != stderr) {
        std::fclose(file_);
    }
}

bool HeaderDump::Open(const std::string& path, std::string& error) {
    path_ = path;
    if (path.empty()) {
        return true;
    }
    file_ = path == "-" ? stderr : std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        error = "cannot open '" + path + "' for the response head: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool HeaderDump::Write(std::string& error) {
    if (file_ == nullptr) {
        return true;
    }
    char* head = nullptr;
    int length = 0;
    const RESULTCODE result = GetLastResponseHeaders(&head, &length);
    const bool written = result == RC_OK &&
                         (length <= 0 || head == nullptr ||
                          std::fwrite(head, 1, static_cast<std::size_t>(length), file_) ==
                              static_cast<std::size_t>(length)) &&
                         std::fflush(file_) == 0;
    ReleaseData(head);
    if (!written) {
        error = result != RC_OK
                    ? "GetLastResponseHeaders returned " + std::to_string(result)
                    : "cannot write the response head to '" + path_ + "': " + std::strerror(errno);
    }
    return written;
}

} // namespace tool
