// Runs the dataaccess program as a user would and checks what it prints and returns.
#include "ProgressBar.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kToolError = 125;
constexpr auto kRunDeadline = std::chrono::seconds(60);

struct Outcome {
    int status = -1; // the exit status, or minus the signal that ended the process
    std::string out;
    std::string err;
};

// One run of the program with its standard output and error captured through pipes.
class ToolRun {
public:
    explicit ToolRun(const std::vector<std::string>& args)
        : deadline_(std::chrono::steady_clock::now() + kRunDeadline) {
        std::vector<std::string> words{DATAACCESS_TOOL_PATH};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        int outPipe[2];
        int errPipe[2];
        if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(outPipe[1], STDOUT_FILENO);
            dup2(errPipe[1], STDERR_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(outPipe[1]);
        close(errPipe[1]);
        fds_[0] = outPipe[0];
        fds_[1] = errPipe[0];
    }

    ~ToolRun() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : fds_) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    ToolRun(const ToolRun&) = delete;
    ToolRun& operator=(const ToolRun&) = delete;

    // Reads until standard error holds @p text; false when the output ends or time runs out.
    bool WaitForError(const std::string& text) {
        while (outcome_.err.find(text) == std::string::npos) {
            if (!ReadSome()) {
                return false;
            }
        }
        return true;
    }

    void Signal(int number) { kill(pid_, number); }

    Outcome Finish() {
        while (ReadSome()) {
        }
        if (std::chrono::steady_clock::now() >= deadline_) {
            ADD_FAILURE() << "dataaccess did not end in time; killed";
            kill(pid_, SIGKILL);
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        outcome_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return outcome_;
    }

private:
    // Appends what arrives on either pipe; false once both have ended or time is up.
    bool ReadSome() {
        pollfd polled[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
        if (fds_[0] < 0 && fds_[1] < 0) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(polled, 2, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        std::string* sinks[2] = {&outcome_.out, &outcome_.err};
        for (int i = 0; i < 2; ++i) {
            if (polled[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = read(fds_[i], buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                close(fds_[i]);
                fds_[i] = -1;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int fds_[2] = {-1, -1};
    Outcome outcome_;
    std::chrono::steady_clock::time_point deadline_;
};

Outcome RunTool(const std::vector<std::string>& args) {
    return ToolRun(args).Finish();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

int CountMatching(const std::vector<std::string>& lines, const std::regex& pattern) {
    int count = 0;
    for (const std::string& line : lines) {
        count += std::regex_search(line, pattern) ? 1 : 0;
    }
    return count;
}

// A socket listening on 127.0.0.1 at a port of the system's choice.
class Listener {
public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
        }
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Answers one HTTP request with a fixed response and keeps the request as it arrived.
class OneReplyServer {
public:
    explicit OneReplyServer(std::string body) : body_(std::move(body)) {
        thread_ = std::thread([this] { Serve(); });
    }
    ~OneReplyServer() { thread_.join(); }
    OneReplyServer(const OneReplyServer&) = delete;
    OneReplyServer& operator=(const OneReplyServer&) = delete;

    std::string BaseUrl() const { return listener_.BaseUrl(); }
    // Valid once the tool has ended.
    const std::string& Request() const { return request_; }

private:
    void Serve() {
        pollfd waiting{listener_.fd(), POLLIN, 0};
        if (poll(&waiting, 1, 30000) != 1) {
            return;
        }
        const int client = accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            return;
        }
        std::size_t headerEnd = std::string::npos;
        std::size_t wanted = 0;
        char buffer[4096];
        while (headerEnd == std::string::npos || request_.size() < headerEnd + 4 + wanted) {
            const ssize_t got = read(client, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            request_.append(buffer, static_cast<std::size_t>(got));
            headerEnd = request_.find("\r\n\r\n");
            const std::size_t field = request_.find("Content-Length: ");
            if (headerEnd != std::string::npos && field != std::string::npos && field < headerEnd) {
                wanted = std::strtoul(request_.c_str() + field + 16, nullptr, 10);
            }
        }
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
            "\r\nConnection: close\r\n\r\n" + body_;
        if (write(client, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) {
            ADD_FAILURE() << "cannot send the reply";
        }
        close(client);
    }

    Listener listener_;
    std::string body_;
    std::string request_;
    std::thread thread_;
};

// A directory of the test's own, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = ::testing::TempDir() + "dataaccess-tool-XXXXXX";
        path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(ToolActions, ListsEveryActionOfTheCatalogue) {
    const Outcome run = RunTool({"actions"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    EXPECT_EQ(CountMatching(lines, std::regex("^ *[0-9]+  SP7_")), 145);
    EXPECT_EQ(CountMatching(
                  lines,
                  std::regex("^  1  SP7_API_USER_LOGIN +METHOD_POST +POST, body +api/user/login$")),
              1);
    EXPECT_EQ(CountMatching(lines, std::regex("^144  SP7_V3_PREVIEW_VIP_SERVICE_UPGRADE +"
                                              "METHOD_POST +POST, body +"
                                              "v3/preview/vip/service/upgrade$")),
              1);
}

TEST(ToolActions, MarkdownHasOneHeadingAndOneRowPerAction) {
    const Outcome run = RunTool({"actions", "--markdown"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 1u + 1u + 2u + 145u);
    EXPECT_EQ(CountMatching(lines, std::regex("^# ")), 1);
    EXPECT_EQ(lines[0].rfind("# ", 0), 0u);
    EXPECT_EQ(CountMatching(lines, std::regex("^\\| +[0-9]+ \\| `SP7_")), 145);
    EXPECT_TRUE(std::regex_search(
        run.out, std::regex("\\| +1 \\| `SP7_API_USER_LOGIN` +\\| `METHOD_POST` +\\| "
                            "POST, body +\\| `api/user/login` +\\|\n")));
}

TEST(ToolInfo, ShowsWhatGetErrorInfoReports) {
    struct Case {
        const char* action;
        const char* expected;
    };
    const Case cases[] = {
        {"1", "path: +api/user/login\npath length: +14\nmethod: +post\nmethod length: +4\n"},
        {"12", "path: +api/device/preset/set\npath length: +21\nmethod: +postbody\n"
               "method length: +8\n"},
    };
    for (const Case& c : cases) {
        const Outcome run = RunTool({"info", c.action});
        EXPECT_EQ(run.status, 0) << c.action << ": " << run.err;
        EXPECT_TRUE(std::regex_search(run.out, std::regex(c.expected))) << run.out;
    }
}

TEST(ToolErrors, BadInputIsRefusedWithAMessage) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::string refused = "http://127.0.0.1:1/";
    const std::vector<Case> cases = {
        {{}, "subcommand is required"},
        {{"frobnicate"}, "unknown subcommand 'frobnicate'"},
        {{"info", "145"}, "'145' is not an action number: use 0..144"},
        {{"info", "x"}, "'x' is not an action number"},
        {{"info", "-1"}, "not an action number"},
        {{"info"}, "action is required"},
        {{"request", "1"}, "--base is required"},
        {{"request", "1", "--base", refused, "-p", "novalue"}, "'novalue' is not key=value"},
        {{"request", "1", "--base", refused, "-p", "=value"}, "empty key"},
        {{"request", "1", "--base", refused, "-o", "/nonexistent/body"}, "cannot open"},
        {{"upload", "135", "--base", refused}, "--file is required"},
        {{"upload", "135", "--base", refused, "--file", "/nonexistent"},
         "cannot upload '/nonexistent'"},
    };
    for (const Case& c : cases) {
        const Outcome run = RunTool(c.args);
        const std::string context = ::testing::PrintToString(c.args) + ": " + run.err;
        EXPECT_EQ(run.status, kToolError) << context;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << context;
        EXPECT_EQ(run.out, "") << context;
    }
}

TEST(ToolRequest, RefusedConnectionGivesRequestFailed) {
    const Outcome run = RunTool({"request", "1", "--base", "http://127.0.0.1:1/"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("result: RC_REQUEST_FAILED (1), body: 0 bytes"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
}

TEST(ToolRequest, SendsTheParametersAndWritesTheBodyExactly) {
    const std::string body("a\0b\0\r\nc", 7);
    for (const bool toFile : {false, true}) {
        const TempDir dir;
        const std::string outputPath = dir.path() + "/body";
        OneReplyServer server(body);
        std::vector<std::string> args{"request", "1",       "--base", server.BaseUrl(),
                                      "-p",      "url=a=b", "-p",     "header=X-Probe: 1"};
        if (toFile) {
            args.insert(args.end(), {"--output", outputPath});
        }
        const Outcome run = RunTool(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("result: RC_OK (0), body: 7 bytes"), std::string::npos) << run.err;
        std::ifstream file(outputPath, std::ios::binary);
        const std::string written =
            toFile ? std::string(std::istreambuf_iterator<char>(file), {}) : run.out;
        EXPECT_EQ(written, body) << "to file: " << toFile;
        EXPECT_EQ(run.out, toFile ? "" : body);
        EXPECT_EQ(server.Request().rfind("POST /api/user/login ", 0), 0u) << server.Request();
        EXPECT_NE(server.Request().find("\r\nX-Probe: 1\r\n"), std::string::npos);
        const std::string& request = server.Request();
        EXPECT_EQ(request.substr(request.size() < 7 ? 0 : request.size() - 7), "\r\n\r\na=b");
    }
}

TEST(ToolUpload, NoCheckLeavesAMissingFileToTheLibrary) {
    const Listener listener;
    const Outcome run = RunTool({"upload", "135", "--base", listener.BaseUrl(), "--file",
                                 "/nonexistent/file", "--no-check"});
    EXPECT_EQ(run.status, 26) << run.err;
    EXPECT_NE(run.err.find("result: libcurl error 26 (CURLE_READ_ERROR)"), std::string::npos)
        << run.err;
}

TEST(ToolUpload, CtrlCStopsTheUpload) {
    // A sparse file far larger than the socket buffers, sent to a peer that never reads:
    // the upload stays in progress until it is stopped.
    const TempDir dir;
    const std::string filePath = dir.path() + "/large.bin";
    std::ofstream(filePath).close();
    ASSERT_EQ(truncate(filePath.c_str(), 256LL << 20), 0);
    const Listener listener;
    ToolRun run({"upload", "135", "--base", listener.BaseUrl(), "--file", filePath});
    ASSERT_TRUE(run.WaitForError("progress: "));
    run.Signal(SIGINT);
    const Outcome outcome = run.Finish();
    EXPECT_EQ(outcome.status, 42) << outcome.err;
    EXPECT_NE(outcome.err.find("result: libcurl error 42 (CURLE_ABORTED_BY_CALLBACK), stopped "
                               "by Ctrl-C"),
              std::string::npos)
        << outcome.err;
    EXPECT_TRUE(std::regex_search(outcome.err, std::regex("progress: [0-9]+/268435456\n")));
}

TEST(ToolProgress, RendersBarAndPlainLine) {
    constexpr long long kMiB = 1024 * 1024;
    struct Case {
        long long sent;
        long long total;
        double seconds;
        const char* expected;
    };
    const Case cases[] = {
        {0, 4 * kMiB, 0.0, "[..............................]   0%  0.0 MiB / 4.0 MiB  0.00 MiB/s"},
        {kMiB, 4 * kMiB, 0.5,
         "[#######.......................]  25%  1.0 MiB / 4.0 MiB  2.00 MiB/s"},
        {4 * kMiB + 300, 4 * kMiB, 2.0,
         "[##############################] 100%  4.0 MiB / 4.0 MiB  2.00 MiB/s"},
        {3 * kMiB, 0, 1.0, "3.0 MiB sent  3.00 MiB/s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tool::RenderBar(c.sent, c.total, c.seconds), c.expected);
    }
    EXPECT_EQ(tool::RenderPlain(5, 10), "progress: 5/10");
}

} // namespace
