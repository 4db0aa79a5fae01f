// Runs the dataaccess program as a user would and checks what it prints and returns.
#include "ProgressBar.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/StuckListener.h"
#include "testsupport/TestServer.h"

#include <DataAccess/DataAccessVersion.h>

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

// Written out as numbers of the test's own, so a changed exit status in the tool shows up as a
// failure here.
constexpr int kToolError = 125;
constexpr int kHttpErrorExit = 22;

using Outcome = testsupport::ChildOutcome;

// The path is a macro set by the build; it becomes the first word, the program to start.
std::vector<std::string> WithTool(const std::vector<std::string>& args) {
    std::vector<std::string> words{DATAACCESS_TOOL_PATH};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// Waits for the tool to end. A timeout is recorded as a failure but does not stop the test, so the
// caller's own checks still show the status and the error text.
Outcome RunTool(const std::vector<std::string>& args, testsupport::ChildOptions options = {}) {
    const Outcome outcome = testsupport::ChildProcess(WithTool(args), std::move(options)).Finish();
    EXPECT_FALSE(outcome.timedOut) << "dataaccess did not end in time; killed";
    return outcome;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the newline and adds no empty line after the last one: "a\nb\n" gives two
    // lines. The exact line counts below depend on this.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The tool's warnings, without their "dataaccess: warning: " prefix.
std::vector<std::string> Warnings(const std::string& err) {
    std::vector<std::string> warnings;
    for (const std::string& line : Lines(err)) {
        const std::string prefix = "dataaccess: warning: ";
        if (line.rfind(prefix, 0) == 0) {
            warnings.push_back(line.substr(prefix.size()));
        }
    }
    return warnings;
}

// Counts lines, not matches. As each line is searched by itself, ^ and $ in a pattern stand for
// its two ends.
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
        // SOCK_CLOEXEC keeps the socket out of the tool started later, which would otherwise
        // inherit it over exec.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port in address is still 0, which asks the system for a free one. getsockname then
        // overwrites address with the port chosen, so it has to come after bind and before port_
        // is read. From listen on, the kernel completes connections by itself: a client connects
        // even if nobody ever calls accept.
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
    // The thread starts in the constructor's body, when all members exist and listener_ already
    // listens, so a client may connect before Serve has got as far as poll.
    explicit OneReplyServer(std::string body) : body_(std::move(body)) {
        thread_ = std::thread([this] { Serve(); });
    }
    // Waits until Serve has returned, which without a client takes as long as its poll. Destroying
    // a thread that was not joined would terminate the test program.
    ~OneReplyServer() { thread_.join(); }
    OneReplyServer(const OneReplyServer&) = delete;
    OneReplyServer& operator=(const OneReplyServer&) = delete;

    std::string BaseUrl() const { return listener_.BaseUrl(); }
    // Valid once the tool has ended.
    const std::string& Request() const { return request_; }

private:
    void Serve() {
        pollfd waiting{listener_.fd(), POLLIN, 0};
        // Waits at most 30 seconds for a client, so a tool that never connects cannot hang the
        // join in the destructor.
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
        // Reads until the head is complete and the body has its announced length; the 4 is the
        // blank line's "\r\n\r\n". A head that ends at 120 with a Content-Length of 3 needs 127
        // bytes. The npos test comes first, so npos never enters the sum.
        while (headerEnd == std::string::npos || request_.size() < headerEnd + 4 + wanted) {
            const ssize_t got = read(client, buffer, sizeof buffer);
            // The client closed early or the read failed; what has arrived is kept and the reply
            // is still attempted.
            if (got <= 0) {
                break;
            }
            request_.append(buffer, static_cast<std::size_t>(got));
            // Searches all the text received so far, because the blank line may be split between
            // two reads.
            headerEnd = request_.find("\r\n\r\n");
            const std::size_t field = request_.find("Content-Length: ");
            // The field counts only inside the head, so the same words in a body are not taken for
            // it. 16 is the length of "Content-Length: ", which puts strtoul on the first digit.
            if (headerEnd != std::string::npos && field != std::string::npos && field < headerEnd) {
                wanted = std::strtoul(request_.c_str() + field + 16, nullptr, 10);
            }
        }
        // Built as a std::string and sent by its size, so zero bytes in the body are kept and
        // counted.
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
        // mkdtemp replaces the X's in place, so the buffer must be writable, and afterwards
        // pattern holds the real name. On failure the path stays empty.
        std::string pattern = ::testing::TempDir() + "dataaccess-tool-XXXXXX";
        path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~TempDir() {
        // The overload with an error code does not throw, which matters in a destructor; a
        // directory that cannot be removed does not fail the test.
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
    // The actions run from 0 to 144, hence 145 rows. The heading has no number in front and is not
    // counted.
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
    // 149 lines in all: the title and one more line, two lines for the head of the table, then a
    // row for each action.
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
    // The expected texts are regular expressions, so " +" accepts any alignment. The lengths are
    // those of the text above them: "api/user/login" has 14 characters, "postbody" has 8.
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
    // Each row has to end before a transfer: had the tool gone on to connect, it would end with
    // another status than 125. With no argument the message is CLI11's, since main looks up a name
    // only if there is one; "frobnicate" gets main's own.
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
        // Errors belong on standard error; a script that reads the output must find nothing there.
        EXPECT_EQ(run.out, "") << context;
    }
}

TEST(ToolParams, WarnsOnOneLineAboutEachKeyTheCallKindIgnoresAndGoesOn) {
    const testsupport::TestServer server;
    const TempDir dir;
    const std::string file = dir.path() + "/part.bin";
    std::ofstream(file, std::ios::binary) << "bytes";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> warnings;
        const char* target;
    };
    const Case cases[] = {
        {{"request", "33", "-p", "uploadcapath=ca.pem", "-p", "uploadhttpproxy=http://p:1", "-p",
          "uploaddomainip=127.0.0.1", "-p", "headerlines=X-Kept: a&b"},
         {"parameter 'uploadcapath' is ignored by requests (they read 'capath')",
          "parameter 'uploadhttpproxy' is ignored by requests (they read 'httpproxy')",
          "parameter 'uploaddomainip' is ignored by requests (they read 'domainip')"},
         "/v3/devices/info"},
        {{"request", "12", "-p", "url=a=1", "-p", "header=X-A: 1", "-p", "headerlines=X-B: 2", "-p",
          "contentType=Content-Type: text/plain", "-p", "capath=", "-p", "domainip="},
         {"parameter 'header' is ignored by form posts",
          "parameter 'headerlines' is ignored by form posts",
          "parameter 'contentType' is ignored by form posts"},
         "/api/device/preset/set"},
        {{"upload", "135", "--file", file, "-p", "capath=ca.pem", "-p", "httpproxy=http://p:1",
          "-p", "domainip=127.0.0.1"},
         {"parameter 'capath' is ignored by uploads (they read 'uploadcapath')",
          "parameter 'httpproxy' is ignored by uploads (they read 'uploadhttpproxy')",
          "parameter 'domainip' is ignored by uploads (they read 'uploaddomainip')"},
         "/v3/varloPro/file/upload"},
        {{"upload", "33", "--file", file, "-p", "headerlines=X-B: 2", "-p", "url=?q=1", "-p",
          "header=X-C: 3", "-p", "capath=ca.pem", "-p", "uploaddomainip="},
         {"parameter 'headerlines' is ignored by an upload's plain GET",
          "parameter 'header' is ignored by an upload's plain GET",
          "parameter 'capath' is ignored by an upload's plain GET (they read 'uploadcapath')"},
         "/v3/devices/info?q=1"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + 2, {"--base", server.BaseUrl()});
        const Outcome run = RunTool(args);
        const std::string context = ::testing::PrintToString(c.args) + "\n" + run.err;
        EXPECT_EQ(run.status, 0) << context; // the call goes on
        EXPECT_EQ(Warnings(run.err), c.warnings) << context;
        EXPECT_EQ(server.LastRequest().target, c.target) << context;
    }
    EXPECT_EQ(server.LastRequest().Header("X-B"), std::nullopt);
}

// The help of request and upload lists the keys the library reads, one a line with its
// meaning and the option that sets it, if any.
TEST(ToolParams, HelpListsTheKeysWithTheirMeaningAndOption) {
    struct Case {
        const char* key;
        const char* rest; // what follows on the key's line
    };
    const Case cases[] = {
        {"url", "query text, request body or form text"},
        {"timeoutMs", "bound of the whole call, in milliseconds (--max-time)"},
        {"connectTimeoutMs", "bound until connected, in milliseconds (--connect-timeout)"},
        {"uploaddomainip", "DNS servers of uploads"},
        {"compressed", "1: compressed replies, body decoded"},
    };
    for (const char* command : {"request", "upload"}) {
        const Outcome run = RunTool({command, "--help"});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string::size_type keys =
            run.out.find("Keys the library reads (-p KEY=VALUE):\n");
        ASSERT_NE(keys, std::string::npos) << run.out;
        for (const Case& c : cases) {
            const std::regex line(std::string("\n  ") + c.key + " +" +
                                  std::regex_replace(c.rest, std::regex(R"([().])"), R"(\$&)") +
                                  "\n");
            EXPECT_TRUE(std::regex_search(run.out.substr(keys), line))
                << command << ": " << c.key << "\n"
                << run.out;
        }
    }
}

TEST(ToolRequest, RefusedConnectionGivesRequestFailed) {
    // Relies on nothing listening on port 1 of the local machine, so that the connection is
    // refused at once.
    const Outcome run = RunTool({"request", "1", "--base", "http://127.0.0.1:1/"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("result: RC_REQUEST_FAILED (1), body: 0 bytes"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
}

TEST(ToolRequest, SendsTheParametersAndWritesTheBodyExactly) {
    // The length is given because the text holds zero bytes; without it the string would end after
    // "a". The bytes are a, 0, b, 0, CR, LF and c.
    const std::string body("a\0b\0\r\nc", 7);
    for (const bool toFile : {false, true}) {
        const TempDir dir;
        const std::string outputPath = dir.path() + "/body";
        // Made anew for each pass, since it answers a single request. It is declared before the
        // run and so is joined after it.
        OneReplyServer server(body);
        // "url=a=b" has two equals signs: split at the first, the key is url and the value a=b,
        // which this POST sends as its three-byte body.
        std::vector<std::string> args{"request", "1",       "--base", server.BaseUrl(),
                                      "-p",      "url=a=b", "-p",     "header=X-Probe: 1"};
        if (toFile) {
            args.insert(args.end(), {"--output", outputPath});
        }
        const Outcome run = RunTool(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("result: RC_OK (0), body: 7 bytes"), std::string::npos) << run.err;
        std::ifstream file(outputPath, std::ios::binary);
        // Without --output nothing has created the file, so the stream is read only in the pass
        // that asked for it.
        const std::string written =
            toFile ? std::string(std::istreambuf_iterator<char>(file), {}) : run.out;
        EXPECT_EQ(written, body) << "to file: " << toFile;
        EXPECT_EQ(run.out, toFile ? "" : body);
        EXPECT_EQ(server.Request().rfind("POST /api/user/login ", 0), 0u) << server.Request();
        EXPECT_NE(server.Request().find("\r\nX-Probe: 1\r\n"), std::string::npos);
        const std::string& request = server.Request();
        // The last seven bytes are the four of the blank line and the three of "a=b", which shows
        // that nothing stands before or after the body. The size test keeps substr from throwing
        // on a shorter request.
        EXPECT_EQ(request.substr(request.size() < 7 ? 0 : request.size() - 7), "\r\n\r\na=b");
    }
}

TEST(ToolUpload, NoCheckLeavesAMissingFileToTheLibrary) {
    // Something has to listen here, so that the failure comes from the missing file and not from a
    // refused connection.
    const Listener listener;
    const Outcome run = RunTool({"upload", "135", "--base", listener.BaseUrl(), "--file",
                                 "/nonexistent/file", "--no-check"});
    // libcurl's code, not the tool's 125, becomes the exit status, because --no-check skips the
    // tool's own look at the file.
    EXPECT_EQ(run.status, 26) << run.err;
    EXPECT_NE(run.err.find("result: libcurl error 26 (CURLE_READ_ERROR)"), std::string::npos)
        << run.err;
}

TEST(ToolUpload, CtrlCStopsTheUploadReportsAndEndsBySigint) {
    // A sparse file far larger than the socket buffers, sent to a peer that never reads:
    // the upload stays in progress until it is stopped.
    const TempDir dir;
    const std::string filePath = dir.path() + "/large.bin";
    const std::string outputPath = dir.path() + "/reply";
    // truncate does not create a file, so an empty one is made first. Growing it writes no data:
    // 256 << 20 gives 268435456 bytes, the total expected in the progress line below.
    std::ofstream(filePath).close();
    ASSERT_EQ(truncate(filePath.c_str(), 256LL << 20), 0);
    const Listener listener;
    testsupport::ChildProcess run(WithTool(
        {"upload", "135", "--base", listener.BaseUrl(), "--file", filePath, "-o", outputPath}));
    // The signal has to wait for the first progress line. Sent earlier, it could arrive before the
    // tool is ready to cancel, which would end it without a report.
    ASSERT_TRUE(run.WaitForError("progress: "));
    run.Signal(SIGINT);
    const Outcome outcome = run.Finish();
    // Ended by the signal itself, so that a shell loop around the tool stops as well ...
    EXPECT_EQ(outcome.status, -SIGINT) << outcome.err;
    // ... once the stop has been reported and the output file removed.
    EXPECT_FALSE(std::filesystem::exists(outputPath));
    // The one entry left is large.bin, so no temporary file remains either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    EXPECT_NE(outcome.err.find("result: libcurl error 42 (CURLE_ABORTED_BY_CALLBACK), stopped "
                               "by Ctrl-C"),
              std::string::npos)
        << outcome.err;
    EXPECT_TRUE(std::regex_search(outcome.err, std::regex("progress: [0-9]+/268435456\n")));
}

TEST(ToolRequest, CtrlCCancelsTheRequestReportsAndEndsBySigint) {
    // The request is sent into the backlog of a socket that never accepts: no reply comes.
    const TempDir dir;
    const std::string outputPath = dir.path() + "/reply";
    const Listener listener;
    // -v is needed for the line waited for below: a request shows no progress, and its trace is
    // what tells that it is under way.
    testsupport::ChildProcess run(
        WithTool({"request", "1", "--base", listener.BaseUrl(), "-v", "-o", outputPath}));
    ASSERT_TRUE(run.WaitForError("> POST /api/user/login"));
    const auto interrupted = std::chrono::steady_clock::now();
    run.Signal(SIGINT);
    const Outcome outcome = run.Finish();
    // Well before the request's own 30 s bound.
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(5));
    EXPECT_EQ(outcome.status, -SIGINT) << outcome.err;
    // 42 is libcurl's code for a transfer aborted by a callback; the text after it has to speak of
    // the cancelling.
    EXPECT_TRUE(std::regex_search(outcome.err, std::regex("\nerror: \\(42\\) .*cancel")))
        << outcome.err;
    EXPECT_NE(outcome.err.find("result: RC_REQUEST_FAILED (1), stopped by Ctrl-C, body: 0 bytes"),
              std::string::npos)
        << outcome.err;
    // The base URL had nothing to do with this end of the call, so no hint about it may appear.
    EXPECT_EQ(outcome.err.find("hint: "), std::string::npos) << outcome.err;
    // The directory was empty at the start and must be again: neither the reply nor a temporary
    // file stays.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
}

// long long, so that products such as 123456 * kMiB below do not overflow an int.
constexpr long long kMiB = 1024 * 1024;

TEST(ToolProgress, RendersBarEtaAndPlainLine) {
    // At 80 columns the line takes 79: the bar gets what the figures leave.
    const auto bar = [](std::size_t filled, std::size_t empty) {
        return "[" + std::string(filled, '#') + std::string(empty, '.') + "]";
    };
    struct Case {
        long long sent;
        long long total;
        double seconds;
        int columns;
        std::string expected;
    };
    // In the first row the figures with their leading blanks take 46 of the 79 characters and the
    // brackets 2, so the bar has 31. A quarter of 31 is 7.75, cut to 7, which leaves 24 dots. At
    // 120 columns 71 remain and 17 are filled. At 50 columns one character would be left for the
    // bar, so it is dropped. A total of 0 shows neither percentage nor ETA.
    const Case cases[] = {
        // 1 MiB in 0.5 s: 3 MiB to go take 1.5 s, shown rounded.
        {kMiB, 4 * kMiB, 0.5, 80, bar(7, 24) + "  25%  1.0 MiB / 4.0 MiB  2.00 MiB/s  ETA 0:02"},
        {0, 4 * kMiB, 0.0, 80, bar(0, 30) + "   0%  0.0 MiB / 4.0 MiB  0.00 MiB/s  ETA --:--"},
        {4 * kMiB + 300, 4 * kMiB, 2.0, 80,
         bar(31, 0) + " 100%  4.0 MiB / 4.0 MiB  2.00 MiB/s  ETA 0:00"},
        {kMiB, 4 * kMiB, 0.5, 120, bar(17, 54) + "  25%  1.0 MiB / 4.0 MiB  2.00 MiB/s  ETA 0:02"},
        // Too narrow for a bar of ten: the figures alone, then cut.
        {kMiB, 4 * kMiB, 0.5, 50, " 25%  1.0 MiB / 4.0 MiB  2.00 MiB/s  ETA 0:02"},
        {kMiB, 4 * kMiB, 0.5, 20, " 25%  1.0 MiB / 4.0"},
        {3 * kMiB, 0, 1.0, 80, "3.0 MiB sent  3.00 MiB/s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tool::RenderBar(c.sent, c.total, c.seconds, c.columns), c.expected) << c.columns;
    }
    EXPECT_EQ(tool::RenderPlain(5, 10), "progress: 5/10");
}

TEST(ToolProgress, EtaCountsTheTimeLeftAtTheRateSoFar) {
    struct Case {
        long long sent;
        long long total;
        double seconds;
        const char* expected;
    };
    // The time left is seconds * (total - sent) / sent. 1 of 101 in 4000 s leaves 400000 s, which
    // is 111 hours, 6 minutes and 40 seconds. 61.4 s shows as 1:01. With nothing sent there is no
    // rate and the ETA is unknown; at or past the total it is 0:00, even if no time has passed.
    const Case cases[] = {
        {1, 2, 59.0, "0:59"},          {1, 2, 61.4, "1:01"}, {1, 3, 1800.0, "1:00:00"},
        {1, 101, 4000.0, "111:06:40"}, {0, 2, 5.0, "--:--"}, {3, 3, 0.0, "0:00"},
        {5, 3, 1.0, "0:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tool::FormatEta(c.sent, c.total, c.seconds), c.expected)
            << c.sent << "/" << c.total << " in " << c.seconds;
    }
}

TEST(ToolProgress, LineNeverReachesTheLastColumn) {
    for (int columns = 1; columns <= 200; ++columns) {
        // The values include nothing sent, more sent than the total and an unknown total, each at
        // every width from 1 to 200.
        for (const long long sent : {0LL, kMiB, 4 * kMiB, 5000 * kMiB}) {
            for (const long long total : {0LL, 4 * kMiB, 123456 * kMiB}) {
                const std::string line = tool::RenderBar(sent, total, 3.0, columns);
                // A terminal may wrap once its last column is filled, and a carriage return would
                // then no longer reach the start of the bar. One column is the exception: the line
                // may not be empty, so it has one character.
                EXPECT_LE(line.size(), static_cast<std::size_t>(std::max(columns - 1, 1)))
                    << columns << ": " << line;
                EXPECT_FALSE(line.empty()) << columns;
            }
        }
    }
}

// A file of that many zero bytes in the directory.
std::string SparseFile(const TempDir& dir, long long size) {
    // The name is fixed, so a directory holds one such file; a second call with the same directory
    // resizes it.
    const std::string path = dir.path() + "/upload.bin";
    std::ofstream(path).close();
    EXPECT_EQ(truncate(path.c_str(), size), 0);
    return path;
}

// Host and port alone, without scheme or final slash, so that each case can leave out the part it
// is about.
std::string Refused() {
    return "127.0.0.1:" + std::to_string(testsupport::UnusedPort());
}

TEST(ToolReport, FailedCallShowsLibcurlsCodeAndTextAndHintsAboutTheBase) {
    const testsupport::TestServer server;
    const std::string up = "127.0.0.1:" + std::to_string(server.Port());
    const TempDir dir;
    const std::string file = SparseFile(dir, 1000);
    struct Case {
        std::vector<std::string> args;
        const char* error;              // regex of the error line; empty: none
        std::vector<std::string> hints; // in order; empty: no hint line
    };
    const std::string refused = Refused();
    const std::string slashless = "http://" + up;
    const Case cases[] = {
        {{"request", "1", "--base", "http://" + refused + "/"},
         "^error: \\(7\\) Failed to connect to 127\\.0\\.0\\.1 port [0-9]+.*\n",
         {}},
        {{"request", "1", "--base", slashless},
         "^error: \\(3\\) .+\n",
         {"hint: the base URL does not end in '/': the action's path is joined to it directly, "
          "giving " +
          slashless + "api/user/login\n"}},
        {{"request", "33", "--base", refused + "/", "-p", "pathparam=/C1"},
         "^error: \\(7\\) .+\n",
         {"hint: the base URL names no scheme (http:// or https://): a request then goes to "
          "http://\n"}},
        {{"upload", "135", "--base", refused, "--file", file},
         "^error: \\(3\\) .+\n",
         {"hint: the base URL names no scheme (http:// or https://): an upload then goes to "
          "https://\n",
          "hint: the base URL does not end in '/': the action's path is joined to it directly, "
          "giving " +
              refused + "v3/varloPro/file/upload\n"}},
        // A reply of 400 or more hints too; the transfer itself did not fail.
        {{"request", "1", "--base", "http://" + up + "/status/404/x"},
         "",
         {"hint: the base URL does not end in '/': the action's path is joined to it directly, "
          "giving http://" +
          up + "/status/404/xapi/user/login\n"}},
        {{"request", "1", "--base", "http://" + up + "/"}, "", {}},
        {{"upload", "135", "--base", "http://" + up + "/", "--file", file}, "", {}},
        // Refused before any transfer: the line names what the library refused.
        {{"request", "1", "--base", "gopher://" + up + "/"},
         "^error: the scheme \"gopher\" is neither http nor https\n",
         {}},
        {{"upload", "135", "--base", "FILE:///tmp/", "--file", file},
         "^error: the scheme \"FILE\" \\(file\\) is neither http nor https\n",
         {}},
        {{"request", "1", "--base", "http://" + up + "/", "-p", "headerlines=X-A: 1\nno colon"},
         "^error: headerlines line 2 .+\n",
         {}},
    };
    for (const Case& c : cases) {
        const Outcome run = RunTool(c.args);
        const std::string context = ::testing::PrintToString(c.args) + "\n" + run.err;
        const std::regex errorLine(c.error[0] != '\0' ? c.error : "^error: ",
                                   std::regex::multiline);
        EXPECT_EQ(std::regex_search(run.err, errorLine), c.error[0] != '\0') << context;
        std::string hints;
        for (const std::string& line : Lines(run.err)) {
            hints += line.rfind("hint: ", 0) == 0 ? line + "\n" : "";
        }
        std::string expected;
        for (const std::string& hint : c.hints) {
            expected += hint;
        }
        EXPECT_EQ(hints, expected) << context;
    }
}

TEST(ToolReport, ShowsTheStatusAndWithFailEndsWith22OnStatus400OrMore) {
    const testsupport::TestServer server;
    // 399 and 400 are the two sides of the limit at which --fail starts to count a reply as a
    // failure.
    for (const int status : {200, 399, 400, 404, 503}) {
        for (const bool fail : {false, true}) {
            // The action's path is appended after the status, and the test server answers with the
            // status named in its own path.
            const std::string base = server.BaseUrl() + "status/" + std::to_string(status) + "/";
            std::vector<std::string> args{"request", "1", "--base", base};
            if (fail) {
                args.push_back("--fail");
            }
            const Outcome run = RunTool(args);
            const std::string context =
                std::to_string(status) + (fail ? " --fail\n" : "\n") + run.err;
            // Both have to hold: without --fail a 404 is a completed transfer, with its body
            // written and exit status 0.
            const bool failed = fail && status >= 400;
            EXPECT_EQ(run.status, failed ? kHttpErrorExit : 0) << context;
            EXPECT_NE(run.err.find("status: " + std::to_string(status) + "\n"), std::string::npos)
                << context;
            EXPECT_EQ(run.out, failed ? "" : "status " + std::to_string(status)) << context;
            // Compares whether the line was found with whether it should be, so the same check
            // also demands its absence when the call has not failed.
            EXPECT_EQ(run.err.find("error: (22) The requested URL returned error: " +
                                   std::to_string(status) + "\n") != std::string::npos,
                      failed)
                << context;
        }
    }
    // No reply, no status line.
    const Outcome refused = RunTool({"request", "1", "--base", "http://" + Refused() + "/"});
    EXPECT_EQ(refused.err.find("status: "), std::string::npos) << refused.err;
}

TEST(ToolReport, VerboseTracesOnStandardErrorWithCredentialsMasked) {
    const testsupport::TestServer server;
    for (const bool verbose : {false, true}) {
        // One header parameter carries two header lines joined by '&', so the masking is tried on
        // both.
        std::vector<std::string> args{
            "request", "1",
            "--base",  server.BaseUrl(),
            "-p",      "header=Authorization: Bearer s3cret&Cookie: id=c00kie",
            "-p",      "url=a=b"};
        if (verbose) {
            args.push_back("-v");
        }
        const Outcome run = RunTool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        // The server's body names the method, the path and the length of the body it received, 3
        // for "a=b".
        EXPECT_EQ(run.out, "POST /api/user/login 3") << "the trace stays off standard output";
        const std::vector<std::string> lines = Lines(run.err);
        // Each pattern has to match once with -v and not at all without it.
        const int traced = verbose ? 1 : 0;
        EXPECT_EQ(CountMatching(lines, std::regex("^> POST /api/user/login HTTP/1\\.1$")), traced)
            << run.err;
        EXPECT_EQ(CountMatching(lines, std::regex("^> Authorization: \\*\\*\\*$")), traced);
        EXPECT_EQ(CountMatching(lines, std::regex("^> Cookie: \\*\\*\\*$")), traced);
        EXPECT_EQ(CountMatching(lines, std::regex("^< HTTP/1\\.1 200 ")), traced);
        // How many of these information lines libcurl writes is not fixed, so only a lower bound
        // is checked.
        EXPECT_GE(CountMatching(lines, std::regex("^\\* ")), traced);
        // Checked in both passes: the values may show up neither in the trace nor in the tool's
        // other messages.
        EXPECT_EQ(run.err.find("s3cret"), std::string::npos);
        EXPECT_EQ(run.err.find("c00kie"), std::string::npos);
        // The server did receive the real values.
        EXPECT_EQ(server.LastRequest().Header("Authorization"), "Bearer s3cret");
    }
}

TEST(ToolBounds, MaxTimeAndConnectTimeoutEndTheCall) {
    const Listener silent;                  // connects, never answers
    const testsupport::StuckListener stuck; // never connects
    const TempDir dir;
    const std::string file = SparseFile(dir, 256 * kMiB); // more than the socket buffers hold
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // All four calls fail with libcurl's 28, a timeout, but only upload returns that code; request
    // returns the library's RESULTCODE 1. The last row sets both bounds, and its 60 s lie far
    // above the 10 s allowed below, so the connect bound must be the one that ended it. ".25"
    // shows that the leading zero may be left out.
    const Case cases[] = {
        {{"request", "1", "--base", silent.BaseUrl(), "--max-time", "0.3"}, 1},
        {{"request", "1", "--base", stuck.BaseUrl(), "--connect-timeout", ".25"}, 1},
        {{"upload", "135", "--base", silent.BaseUrl(), "--file", file, "--max-time", "0.3"}, 28},
        {{"upload", "135", "--base", stuck.BaseUrl(), "--file", file, "--connect-timeout", "0.3",
          "--max-time", "60"},
         28},
    };
    for (const Case& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        const Outcome run = RunTool(c.args);
        const auto took = std::chrono::steady_clock::now() - started;
        const std::string context = ::testing::PrintToString(c.args) + "\n" + run.err;
        EXPECT_EQ(run.status, c.status) << context;
        EXPECT_TRUE(std::regex_search(run.err, std::regex("(^|\n)error: \\(28\\) "))) << context;
        // The lower limit proves that the tool did wait and not fail at once. It lies below the
        // shortest bound, 250 ms, to leave some room; the upper one allows for a slow machine.
        EXPECT_GT(took, std::chrono::milliseconds(200)) << context;
        EXPECT_LT(took, std::chrono::seconds(10)) << context;
    }
}

TEST(ToolBounds, BadSecondsAreRefused) {
    for (const char* value : {"0", "-1", "abc", "2s", " 1", "inf", "nan", "2147483.648", ""}) {
        const Outcome run =
            RunTool({"request", "1", "--base", "http://127.0.0.1:1/", "--max-time", value});
        EXPECT_EQ(run.status, kToolError) << value << ": " << run.err;
        EXPECT_NE(run.err.find("is not a time in seconds"), std::string::npos) << run.err;
    }
}

TEST(ToolDumpHeader, WritesTheFinalResponsesHead) {
    const testsupport::TestServer server;
    const TempDir dir;
    const std::string path = dir.path() + "/head";
    // After a redirect, only the last response's head.
    const Outcome run = RunTool(
        {"request", "33", "--base", server.BaseUrl() + "redirect/302/status/404/", "-D", path});
    EXPECT_EQ(run.status, 0) << run.err;
    std::ifstream file(path, std::ios::binary);
    const std::string head(std::istreambuf_iterator<char>(file), {});
    EXPECT_EQ(head.rfind("HTTP/1.1 404 ", 0), 0u) << head;
    EXPECT_EQ(head.substr(head.size() < 2 ? 0 : head.size() - 2), "\r\n") << head;
    EXPECT_EQ(head.find("\r\n\r\n"), std::string::npos) << "no blank line: " << head;
    EXPECT_EQ(head.find("Location:"), std::string::npos) << head;
    EXPECT_EQ(head.find("status 404"), std::string::npos) << "no body: " << head;

    const Outcome toError =
        RunTool({"request", "33", "--base", server.BaseUrl() + "status/201/", "-D", "-"});
    EXPECT_EQ(toError.status, 0) << toError.err;
    EXPECT_EQ(toError.err.rfind("HTTP/1.1 201 ", 0), 0u) << toError.err;
    EXPECT_EQ(toError.out, "status 201");

    // No response, an empty head.
    const Outcome refused =
        RunTool({"request", "1", "--base", "http://" + Refused() + "/", "-D", path});
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_EQ(std::filesystem::file_size(path), 0u);

    const Outcome unusable =
        RunTool({"request", "1", "--base", server.BaseUrl(), "-D", "/nonexistent/head"});
    EXPECT_EQ(unusable.status, kToolError);
    EXPECT_NE(unusable.err.find("cannot open '/nonexistent/head'"), std::string::npos);
}

TEST(ToolVersion, PrintsTheLibrarysVersionText) {
    const Outcome run = RunTool({"--version"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The version is pasted in from the library's header when the test is compiled, so a tool
    // built with another version fails here. regex_match has to cover the whole output, which
    // rules out further lines.
    EXPECT_TRUE(std::regex_match(
        run.out, std::regex("LibDataAccess " DATAACCESS_VERSION_STRING " libcurl/[0-9.]+ .*\n")))
        << run.out;
}

TEST(ToolParams, WarnsAboutUnknownAndRepeatedKeys) {
    const testsupport::TestServer server;
    struct Case {
        std::vector<std::string> pairs;
        std::vector<std::string> warnings;
        const char* target; // what the server received: the first "url" value wins
    };
    const std::string unknown = " is not read by the library (it reads url, header, domainip, "
                                "pathparam, httpproxy, contentType, capath, calltag, "
                                "timeoutMs, connectTimeoutMs, uploadcapath, uploadhttpproxy, "
                                "uploaddomainip, headerlines, pinnedpubkey, compressed)";
    const Case cases[] = {
        {{"url=a=1", "header=X: 1", "pathparam=/p", "contentType=Content-Type: text/plain",
          "capath=", "domainip=", "httpproxy="},
         {},
         "/v3/devices/info/p?a=1"},
        {{"contenttype=Content-Type: text/plain", "URL=a"},
         {"parameter 'contenttype' is not read by the library (did you mean 'contentType'?)",
          "parameter 'URL' is not read by the library (did you mean 'url'?)"},
         "/v3/devices/info"},
        {{"tokn=1", "url=first", "url=second", "tokn=2"},
         {"parameter 'tokn'" + unknown,
          "parameter 'url' is given again: the library keeps the "
          "first value",
          "parameter 'tokn' is given again: the library keeps the first value"},
         "/v3/devices/info?first"},
        // The tool's own tag comes first and stays.
        {{"calltag=mine", "timeoutMs=5000"},
         {"parameter 'calltag' is given again: the library keeps the first value"},
         "/v3/devices/info"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"request", "33", "--base", server.BaseUrl()};
        for (const std::string& pair : c.pairs) {
            args.insert(args.end(), {"-p", pair});
        }
        const Outcome run = RunTool(args);
        const std::string context = ::testing::PrintToString(c.pairs) + "\n" + run.err;
        EXPECT_EQ(run.status, 0) << context;
        EXPECT_EQ(Warnings(run.err), c.warnings) << context;
        EXPECT_EQ(server.LastRequest().target, c.target) << context;
    }
}

TEST(ToolOutput, FileIsReplacedOnlyWhenTheCallSucceeds) {
    const testsupport::TestServer server;
    struct Case {
        const char* name;
        std::string base;
        bool fail;
        bool existing;
        const char* expected; // the file afterwards; null: absent
    };
    const std::string refused = "http://" + Refused() + "/";
    // "old contents" is both what an existing file starts with and what a failed call must leave.
    // The check for failure below relies on that, so no successful case may expect this text.
    const Case cases[] = {
        {"success", server.BaseUrl(), false, true, "POST /api/user/login 0"},
        {"success, new file", server.BaseUrl(), false, false, "POST /api/user/login 0"},
        {"404 is a completed transfer", server.BaseUrl() + "status/404/", false, true,
         "status 404"},
        {"404 with --fail", server.BaseUrl() + "status/404/", true, true, "old contents"},
        {"refused", refused, false, true, "old contents"},
        {"refused, new file", refused, false, false, nullptr},
        {"cut short", server.BaseUrl() + "cut/100/", false, true, "old contents"},
    };
    for (const Case& c : cases) {
        // A fresh directory for each case, so that the count of its entries below is not upset by
        // an earlier one.
        const TempDir dir;
        const std::string path = dir.path() + "/reply.json";
        if (c.existing) {
            std::ofstream(path, std::ios::binary) << "old contents";
        }
        std::vector<std::string> args{"request", "1", "--base", c.base, "-o", path};
        if (c.fail) {
            args.push_back("--fail");
        }
        const Outcome run = RunTool(args);
        const std::string context = std::string(c.name) + "\n" + run.err;
        EXPECT_EQ(run.out, "") << context;
        std::ifstream file(path, std::ios::binary);
        if (c.expected == nullptr) {
            // The file is opened only after the run, so failing to open it means that the tool did
            // not leave one behind.
            EXPECT_FALSE(file.is_open()) << context;
        } else {
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), c.expected) << context;
        }
        // No temporary file stays behind.
        const auto entries = std::distance(std::filesystem::directory_iterator(dir.path()), {});
        // The one entry is the output file itself, new or kept; after a refused call without an
        // earlier file there is none.
        EXPECT_EQ(entries, c.expected == nullptr ? 0 : 1) << context;
        // One line tells the failure; the result line says the file was left alone.
        const std::vector<std::string> lines = Lines(run.err);
        // A case has failed if no file is expected or the old text is. A 404 without --fail is
        // neither, so it may print no error line.
        const bool failed = c.expected == nullptr || std::string(c.expected) == "old contents";
        EXPECT_EQ(CountMatching(lines, std::regex("^error: ")), failed ? 1 : 0) << context;
        // The first count takes the words anywhere on a line, the second in the result line with
        // the path. Equal counts mean that no other line repeats the message.
        EXPECT_EQ(CountMatching(lines, std::regex("not written")), failed ? 1 : 0) << context;
        EXPECT_EQ(CountMatching(lines, std::regex("^result: .*, '" + path + "' not written$")),
                  failed ? 1 : 0)
            << context;
    }
}

// Splits terminal output into what each redraw or line put on screen, without the escape
// that clears the rest of the line.
std::vector<std::string> ScreenLines(const std::string& text) {
    std::vector<std::string> pieces;
    std::string piece;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The escape is three bytes: two are skipped here and the third by the loop's own step.
        if (text.compare(i, 3, "\033[K") == 0) {
            i += 2;
        } else if (text[i] == '\r' || text[i] == '\n') {
            // Skips empty pieces, such as the one between "\r" and "\n". For example
            // "\rab\033[K\rcd\n" gives "ab" and "cd".
            if (!piece.empty()) {
                pieces.push_back(piece);
            }
            piece.clear();
        } else {
            piece += text[i];
        }
    }
    // Keeps text that was not followed by a line end.
    if (!piece.empty()) {
        pieces.push_back(piece);
    }
    return pieces;
}

TEST(ToolProgress, BarOnATerminalNeverReachesItsLastColumn) {
    testsupport::ServerOptions options;
    options.readBytesPerSecond = 16 * kMiB; // a few redraws per upload
    options.recordBodies = false;
    const testsupport::TestServer server(std::move(options));
    const TempDir dir;
    const std::string file = SparseFile(dir, 4 * kMiB);
    struct Case {
        int terminalColumns; // -1: the terminal reports no size
        const char* columnsVariable;
        std::size_t width; // the one the tool should use
    };
    // The order of preference is the terminal's size, then COLUMNS, then 80. An empty or
    // non-numeric COLUMNS counts as not set.
    const Case cases[] = {
        {40, "COLUMNS=100", 40}, // the terminal's own size first
        {132, "COLUMNS=", 132},  {-1, "COLUMNS=60", 60},
        {-1, "COLUMNS=", 80},    {-1, "COLUMNS=wide", 80},
    };
    for (const Case& c : cases) {
        // Built anew in each pass, because RunTool takes it over by move.
        testsupport::ChildOptions child;
        child.terminalColumns = c.terminalColumns;
        child.environment = {c.columnsVariable};
        const Outcome run = RunTool({"upload", "135", "--base", server.BaseUrl(), "--file", file},
                                    std::move(child));
        const std::string context = std::string(c.columnsVariable) + " on " +
                                    std::to_string(c.terminalColumns) + "\n" + run.err;
        EXPECT_EQ(run.status, 0) << context;
        std::size_t widest = 0;
        int bars = 0;
        for (const std::string& line : ScreenLines(run.err)) {
            // Applies to each line on the screen, the closing report included, so at 40 columns
            // those lines must be short enough too.
            EXPECT_LT(line.size(), c.width) << context;
            // Only lines with "MiB" are bars. The report's lines are left out here, as they say
            // nothing about how much of the width the bar uses.
            widest = line.find("MiB") != std::string::npos ? std::max(widest, line.size()) : widest;
            bars += line.find("100%") != std::string::npos ? 1 : 0;
        }
        // At least one redraw has to show the finished upload.
        EXPECT_GE(bars, 1) << context;
        // The bar makes use of the width it has.
        EXPECT_EQ(widest, c.width - 1) << context;
    }
}

} // namespace
