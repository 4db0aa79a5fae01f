/*
 * Writes a body either straight to standard output or into a temporary file that later replaces
 * the target. Open must succeed before Write, which uses file_ unchecked. Commit or Discard ends a
 * file output and clears tempPath_, so the Discard in the destructor then has nothing left to do.
 * path_ is set only once Open has fully succeeded for a file; while it is empty, Discard returns
 * at once and so never closes stdout.
 */
#include "BodyOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {
namespace {

// "dir/.name.XXXXXX" for "dir/name": same directory, so the rename stays on one file system.
std::string TempPattern(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return directory + "." + name + ".XXXXXX";
}

// The mode a plain fopen would have created the file with.
mode_t CreationMode() {
    // The mask can only be read by setting it, hence the second call to put it back. With a mask
    // of 022 the result is 0644, where mkstemp alone would leave 0600.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

BodyOutput::~BodyOutput() {
    Discard();
}

bool BodyOutput::Open(const std::string& path, std::string& error) {
    if (path.empty()) {
        file_ = stdout;
        return true;
    }
    std::string pattern = TempPattern(path);
    const int fd = mkstemp(pattern.data());
    if (fd < 0 || fchmod(fd, CreationMode()) != 0) {
        error = "cannot open '" + path + "' for writing: " + std::strerror(errno);
        if (fd >= 0) {
            close(fd);
            unlink(pattern.c_str());
        }
        return false;
    }
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        error = "cannot open '" + path + "' for writing: " + std::strerror(errno);
        close(fd);
        unlink(pattern.c_str());
        return false;
    }
    path_ = path;
    tempPath_ = pattern;
    return true;
}

bool BodyOutput::Write(const char* data, int length, std::string& error) {
    const std::string name = ToFile() ? "'" + path_ + "'" : "standard output";
    if (length > 0 && data != nullptr &&
        std::fwrite(data, 1, static_cast<std::size_t>(length), file_) !=
            static_cast<std::size_t>(length)) {
        error = "cannot write the body to " + name + ": " + std::strerror(errno);
        return false;
    }
    // Flushing makes a full disk or closed pipe show up here, while the call can still be reported
    // as failed.
    if (std::fflush(file_) != 0) {
        error = "cannot write the body to " + name + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool BodyOutput::Commit(std::string& error) {
    if (!ToFile() || tempPath_.empty()) {
        return true;
    }
    // fclose gives up the stream even when it fails, so file_ is cleared at once; otherwise
    // Discard would close it a second time.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed || std::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        error = "cannot write the body to '" + path_ + "': " + std::strerror(errno);
        Discard();
        return false;
    }
    tempPath_.clear();
    return true;
}

void BodyOutput::Discard() {
    if (!ToFile()) {
        return;
    }
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!tempPath_.empty()) {
        unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}

} // namespace tool
