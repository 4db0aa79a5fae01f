#include "BodyOutput.h"

#include <cerrno>
#include <cstring>

namespace tool {

BodyOutput::~BodyOutput() {
    if (ownsFile_ && file_ != nullptr) {
        std::fclose(file_);
    }
}

bool BodyOutput::Open(const std::string& path, std::string& error) {
    if (path.empty()) {
        file_ = stdout;
        name_ = "standard output";
        return true;
    }
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        error = "cannot open '" + path + "' for writing: " + std::strerror(errno);
        return false;
    }
    ownsFile_ = true;
    name_ = "'" + path + "'";
    return true;
}

bool BodyOutput::Write(const char* data, int length, std::string& error) {
    if (length > 0 && data != nullptr &&
        std::fwrite(data, 1, static_cast<std::size_t>(length), file_) !=
            static_cast<std::size_t>(length)) {
        error = "cannot write the body to " + name_ + ": " + std::strerror(errno);
        return false;
    }
    if (std::fflush(file_) != 0) {
        error = "cannot write the body to " + name_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace tool
