// Ctrl-C during a call: the call is cancelled by its tag (CancelCalls), reported, and the tool
// then ends by SIGINT, so that whoever runs it (a shell loop, a script) stops too.
#ifndef DATAACCESS_TOOL_INTERRUPT_H
#define DATAACCESS_TOOL_INTERRUPT_H

#include <csignal>
#include <string>
#include <thread>

namespace tool {

// The "calltag" of the tool's calls.
constexpr const char* kCallTag = "dataaccess-tool";

// While it exists, SIGINT cancels the calls tagged @p tag. The signal handler only writes a
// byte to a pipe, as little as a handler may safely do; a thread of its own reads it and calls
// CancelCalls. A second Ctrl-C ends the process the ordinary way (SA_RESETHAND), should the
// first not be answered.
class CancelOnInterrupt {
public:
    explicit CancelOnInterrupt(std::string tag);
    ~CancelOnInterrupt();
    CancelOnInterrupt(const CancelOnInterrupt&) = delete;
    CancelOnInterrupt& operator=(const CancelOnInterrupt&) = delete;

private:
    void Watch();

    std::string tag_;
    int pipe_[2] = {-1, -1};
    std::thread watcher_;
    struct sigaction previous_ {};
    bool installed_ = false;
};

// Whether a SIGINT came during a call.
bool Interrupted();

// @p status, the exit status of a call that is reported and whose output file is in place or
// removed; after a Ctrl-C the process ends instead, by SIGINT with its default disposition.
int StatusUnlessInterrupted(int status);

} // namespace tool

#endif
