/*
 * Runs a program with its two outputs captured in memory, under a deadline that starts at
 * construction. The constructor prepares arguments, environment and descriptors, forks, and keeps
 * the reading ends; ReadSome then polls both and appends what arrives to the stored outcome.
 * WaitForError and Finish both drive that loop, so text read while waiting for a message still
 * appears in the final result. Waiting and signalling come before Finish, which reaps the child
 * and gives up its process ID.
 */
#include "testsupport/ChildProcess.h"

#include "testsupport/Sockets.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace testsupport {
namespace {

// The inherited environment with the given "NAME=value" entries added or replacing.
std::vector<std::string> Environment(const std::vector<std::string>& changes) {
    std::vector<std::string> entries;
    const auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const std::string& change : changes) {
            replaced = replaced || name(change) == name(text);
        }
        if (!replaced) {
            entries.push_back(text);
        }
    }
    entries.insert(entries.end(), changes.begin(), changes.end());
    return entries;
}

// The pointers lead into the strings' own buffers, so the vector of words must outlive them and
// stay unchanged until execve. The closing null marks the end of the list for execve.
std::vector<char*> Pointers(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

void OpenPipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ThrowErrno("pipe");
    }
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
}

// A pseudo-terminal of that width: the master for reading, the slave for the child.
void OpenTerminal(int columns, UniqueFd& master, UniqueFd& slave) {
    master.Reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    char name[128];
    // The slave can be opened only after grantpt and unlockpt on the master, hence this order.
    if (!master.Valid() || grantpt(master.Get()) != 0 || unlockpt(master.Get()) != 0 ||
        ptsname_r(master.Get(), name, sizeof name) != 0) {
        ThrowErrno("pseudo-terminal");
    }
    slave.Reset(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns > 0 ? columns : 0);
    if (!slave.Valid() || ioctl(slave.Get(), TIOCSWINSZ, &size) != 0) {
        ThrowErrno("pseudo-terminal size");
    }
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, ChildOptions options)
    : deadline_(std::chrono::steady_clock::now() + options.deadline) {
    // Everything the child needs is made before fork: the test process may run threads.
    std::vector<std::string> words = argv;
    std::vector<std::string> environment = Environment(options.environment);
    std::vector<char*> args = Pointers(words);
    std::vector<char*> envp = Pointers(environment);
    UniqueFd outRead;
    UniqueFd outWrite;
    OpenPipe(outRead, outWrite);
    UniqueFd errRead;
    UniqueFd errWrite;
    if (options.terminalColumns != 0) {
        OpenTerminal(options.terminalColumns, errRead, errWrite);
    } else {
        OpenPipe(errRead, errWrite);
    }
    const UniqueFd input(open("/dev/null", O_RDONLY | O_CLOEXEC));
    pid_ = fork();
    if (pid_ < 0) {
        ThrowErrno("fork");
    }
    if (pid_ == 0) {
        // dup2 copies do not inherit close-on-exec, so descriptors 0 to 2 survive execve while the
        // originals close with it.
        dup2(input.Get(), STDIN_FILENO);
        dup2(outWrite.Get(), STDOUT_FILENO);
        dup2(errWrite.Get(), STDERR_FILENO);
        execve(args[0], args.data(), envp.data());
        // Reached only when execve fails; _exit skips the exit handlers and stdio flushing copied
        // from the parent, which then sees status 127.
        _exit(127);
    }
    fds_[0] = std::move(outRead);
    fds_[1] = std::move(errRead);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool ChildProcess::WaitForError(const std::string& text) {
    // The whole text so far is searched again after each read, so a message split over two reads
    // is still found.
    while (outcome_.err.find(text) == std::string::npos) {
        if (!ReadSome()) {
            return false;
        }
    }
    return true;
}

void ChildProcess::Signal(int number) {
    kill(pid_, number);
}

ChildOutcome ChildProcess::Finish() {
    // The outputs are drained before waitpid: a child blocked on a full pipe would not exit.
    while (ReadSome()) {
    }
    if (std::chrono::steady_clock::now() >= deadline_) {
        outcome_.timedOut = true;
        kill(pid_, SIGKILL);
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    // Keeps the destructor from signalling an ID the system may have reused.
    pid_ = -1;
    // Exit code 3 gives 3; death by SIGKILL (9) gives -9.
    outcome_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return outcome_;
}

// Appends what arrives on either output; false once both have ended or time is up. A
// terminal's master reports the end of its slave as an error (EIO).
bool ChildProcess::ReadSome() {
    if (!fds_[0].Valid() && !fds_[1].Valid()) {
        return false;
    }
    pollfd polled[2] = {{fds_[0].Get(), POLLIN, 0}, {fds_[1].Get(), POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    // The check for time left also keeps a negative timeout from poll, which would take it as no
    // limit.
    if (left.count() <= 0 || poll(polled, 2, static_cast<int>(left.count())) <= 0) {
        return false;
    }
    std::string* sinks[2] = {&outcome_.out, &outcome_.err};
    for (int i = 0; i < 2; ++i) {
        if (polled[i].revents == 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(fds_[i].Get(), buffer, sizeof buffer);
        if (got > 0) {
            sinks[i]->append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            fds_[i].Reset();
        }
    }
    return true;
}

ChildOutcome RunChild(const std::vector<std::string>& argv, ChildOptions options) {
    return ChildProcess(argv, std::move(options)).Finish();
}

} // namespace testsupport
