// Where a response body goes: standard output or a file, byte for byte.
#ifndef DATAACCESS_TOOL_BODYOUTPUT_H
#define DATAACCESS_TOOL_BODYOUTPUT_H

#include <cstdio>
#include <string>

namespace tool {

class BodyOutput {
public:
    BodyOutput() = default;
    ~BodyOutput();
    BodyOutput(const BodyOutput&) = delete;
    BodyOutput& operator=(const BodyOutput&) = delete;

    // Opens @p path for writing (created or truncated), or takes standard output when it is
    // empty. Done before the transfer so that an unusable path costs no request.
    bool Open(const std::string& path, std::string& error);
    // Writes exactly @p length bytes, zero bytes included, and flushes.
    bool Write(const char* data, int length, std::string& error);

private:
    std::FILE* file_ = nullptr;
    bool ownsFile_ = false;
    std::string name_;
};

} // namespace tool

#endif
