// A program run as a child process, its standard output and error captured, for tests of the
// command-line programs. Standard error may be a pseudo-terminal of a given width instead of a
// pipe, so that terminal output (a progress bar) can be seen as a user would see it.
#ifndef DATAACCESS_TESTSUPPORT_CHILDPROCESS_H
#define DATAACCESS_TESTSUPPORT_CHILDPROCESS_H

#include "testsupport/Sockets.h"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct ChildOptions {
    // Added to the environment, "NAME=value"; a name given here replaces the inherited one.
    std::vector<std::string> environment;
    // > 0: standard error is a pseudo-terminal this many columns wide (24 rows); 0: a pipe.
    // A negative value gives a terminal that reports no size (0 columns).
    int terminalColumns = 0;
    // The child is killed, and Finish reports a failure, when it runs longer.
    std::chrono::seconds deadline{60};
};

struct ChildOutcome {
    int status = -1; // the exit status, or minus the signal that ended the process
    std::string out;
    std::string err; // from a terminal: as written, with the terminal's CR LF line ends
    bool timedOut = false;
};

class ChildProcess {
public:
    // Starts argv[0] with those arguments. Throws std::runtime_error when it cannot.
    ChildProcess(const std::vector<std::string>& argv, ChildOptions options = {});
    // Kills the child when it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads until standard error holds @p text; false when the output ends or time runs out.
    bool WaitForError(const std::string& text);
    void Signal(int number);
    // Reads both outputs to their end, then waits for the child.
    ChildOutcome Finish();

private:
    bool ReadSome();

    pid_t pid_ = -1;
    UniqueFd fds_[2]; // standard output, standard error (a pipe or a terminal's master)
    ChildOutcome outcome_;
    std::chrono::steady_clock::time_point deadline_;
};

// Starts the program and returns its outcome once it has ended by itself.
ChildOutcome RunChild(const std::vector<std::string>& argv, ChildOptions options = {});

} // namespace testsupport

#endif
