// -D FILE: the final response head of the call, as GetLastResponseHeaders hands it over.
#ifndef DATAACCESS_TOOL_HEADERDUMP_H
#define DATAACCESS_TOOL_HEADERDUMP_H

#include <cstdio>
#include <string>

namespace tool {

class HeaderDump {
public:
    HeaderDump() = default;
    ~HeaderDump();
    HeaderDump(const HeaderDump&) = delete;
    HeaderDump& operator=(const HeaderDump&) = delete;

    // Opens @p path for writing ("-": standard error; empty: no dump). Done before the call,
    // so that an unusable file costs no request.
    bool Open(const std::string& path, std::string& error);
    // Writes the calling thread's last response head: status line and header lines, each
    // ended by CRLF; nothing when no response arrived.
    bool Write(std::string& error);

private:
    std::FILE* file_ = nullptr;
    std::string path_;
};

} // namespace tool

#endif
