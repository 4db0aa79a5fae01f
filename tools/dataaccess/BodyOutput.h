// Where a response body goes: standard output or a file, byte for byte. A file is written under
// a temporary name in its own directory and renamed over the target only when the call has
// succeeded, so a failed call leaves an existing file as it was.
#ifndef DATAACCESS_TOOL_BODYOUTPUT_H
#define DATAACCESS_TOOL_BODYOUTPUT_H

#include <cstdio>
#include <string>

namespace tool {

class BodyOutput {
public:
    BodyOutput() = default;
    // Removes the temporary file unless Commit has renamed it.
    ~BodyOutput();
    BodyOutput(const BodyOutput&) = delete;
    BodyOutput& operator=(const BodyOutput&) = delete;

    // Creates the temporary file next to @p path, or takes standard output when it is empty.
    // Done before the transfer so that an unusable directory costs no request.
    bool Open(const std::string& path, std::string& error);
    // Writes exactly @p length bytes, zero bytes included, and flushes.
    bool Write(const char* data, int length, std::string& error);
    // Puts the written file in place of the target; nothing to do for standard output.
    bool Commit(std::string& error);
    // Drops what was written to a file (standard output cannot be taken back).
    void Discard();

    bool ToFile() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }

private:
    std::FILE* file_ = nullptr;
    std::string path_;     // the target; empty for standard output
    std::string tempPath_; // the file written; empty once renamed or removed
};

} // namespace tool

#endif
