// dataaccess-service as its users meet it: a process started with flags, asked over loopback
// sockets with libcurl, and stopped by a signal.
#include "testsupport/ChildProcess.h"
#include "testsupport/HttpClient.h"
#include "testsupport/TestServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the child gets
// the test's own environment.
extern char** environ;

namespace {

using nlohmann::json;

// Bounds each ReadLine call as a whole, so a service that never prints its first line fails the
// test instead of hanging it.
constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kStopLimit = std::chrono::seconds(10);

// The service as a child process whose standard output the test reads line by line.
class Service {
public:
    // Starts the process with its standard output on a pipe. Both pipe ends are close-on-exec, so
    // the child keeps only the copy made by dup2, which does not carry that flag. A stray write
    // end in some child would keep the end of output from ever showing.
    explicit Service(const std::vector<std::string>& flags) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        readEnd_ = fds[0];
        std::vector<std::string> args{DATAACCESS_SERVICE_PATH};
        args.insert(args.end(), flags.begin(), flags.end());
        std::vector<char*> argv;
        for (std::string& arg : args) {
            // The pointers lead into the strings of args, so args must not change until
            // posix_spawn has returned.
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent's write end has to go, or reading would not see the end of output after the
        // child exits.
        close(fds[1]);
        // posix_spawn returns its error. The destructor does not run for an object whose
        // constructor throws, so the read end is closed here by hand.
        if (spawned != 0) {
            close(readEnd_);
            throw std::runtime_error("cannot start " + args[0]);
        }
    }

    ~Service() {
        // Reached with a live process when a test leaves early, for example at a failed ASSERT.
        // After Stop pid_ is -1, and the guard matters because kill takes -1 to mean every process
        // the caller may signal.
        if (pid_ > 0) {
            Stop(SIGKILL);
        }
        close(readEnd_);
    }

    // A copy would own the same process and descriptor, and both would be stopped and closed
    // twice.
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // The next line of standard output without its line end; nullopt at the end of output or
    // when none comes in time.
    std::optional<std::string> ReadLine() {
        // One deadline covers the whole line; it does not start again with each byte.
        const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        std::string line;
        while (line.size() < 4096) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{readEnd_, POLLIN, 0};
            // Waiting in poll first keeps read from blocking beyond the deadline. A closed pipe
            // also makes poll return 1, and read then returns 0, which ends in nullopt.
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) {
                return std::nullopt;
            }
            char c = 0;
            // Reading a single byte at a time leaves whatever follows the line end in the pipe for
            // the next call.
            if (read(readEnd_, &c, 1) != 1) {
                return std::nullopt;
            }
            if (c == '\n') {
                return line;
            }
            line += c;
        }
        return std::nullopt;
    }

    // The base URL from the first line, "listening on <URL>"; empty when it does not come.
    std::string BaseUrl() {
        const std::string prefix = "listening on ";
        const std::optional<std::string> line = ReadLine();
        // rfind with position 0 tests only the start of the line. The prefix is 13 characters
        // long, so the URL begins at index 13.
        return line && line->rfind(prefix, 0) == 0 ? line->substr(prefix.size()) : std::string();
    }

    // Sends the signal and returns the exit status, or -1 when the process did not exit
    // normally in time (it is killed then).
    int Stop(int signal) {
        kill(pid_, signal);
        const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
        int status = 0;
        // With WNOHANG waitpid returns 0 while the process still runs, and its pid once it has
        // ended and been reaped.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                // This wait can block without a limit of its own, because SIGKILL cannot be caught
                // or ignored.
                waitpid(pid_, &status, 0);
                pid_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
        // Death by a signal gives -1, so an expected 0 proves that the service handled the signal
        // and returned from main.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int readEnd_ = -1;
};

struct Exchange {
    CURLcode rc = CURLE_OK;
    long status = 0;
    std::string body;
    json reply;
};

// The service's reply, parsed as JSON (null when it is not).
Exchange Described(testsupport::HttpReply got) {
    // Parsing must come before got.body is moved on the next line. With exceptions turned off, a
    // body that is not JSON does not throw here, so tests of fixed bodies can still compare the
    // raw bytes.
    json reply = json::parse(got.body, nullptr, false);
    return Exchange{got.rc, got.status, std::move(got.body), std::move(reply)};
}

// One request on a client of its own (testsupport::Fetch).
Exchange Send(const std::string& url, const std::vector<std::string>& headers,
              const std::function<void(CURL*)>& setup = {}) {
    return Described(testsupport::Fetch(url, headers, setup));
}

// Keeps the order of the reply's array and any repeated names, which a map would lose.
std::vector<std::string> HeaderNames(const json& reply) {
    std::vector<std::string> names;
    for (const json& header : reply.at("headers")) {
        names.push_back(header.at("name").get<std::string>());
    }
    return names;
}

// Gives each test a fresh service. Members are initialised in the order they are declared, so
// service must stay above base, which reads the first line of its output.
class ServiceTest : public ::testing::Test {
protected:
    // Makes a clean exit on SIGTERM part of every test that uses the fixture.
    void TearDown() override { EXPECT_EQ(service.Stop(SIGTERM), 0); }

    Service service{{"--port", "0"}};
    const std::string base = service.BaseUrl();
};

TEST_F(ServiceTest, DescribesQueryAndHeaderLinesInOrder) {
    // An ASSERT, because nothing below can work without a URL. The URL ends in '/', so the paths
    // are appended without a leading one.
    ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base;
    const Exchange got = Send(base + "v3/devices/info?deviceSerial=C123&channel=1",
                              {"X-Second: 2", "X-First: 1", "Accept: application/json"});
    ASSERT_EQ(got.rc, CURLE_OK);
    const json& reply = got.reply;
    EXPECT_EQ(reply.at("method"), "GET");
    EXPECT_EQ(reply.at("path"), "/v3/devices/info");
    EXPECT_EQ(reply.at("query"), "deviceSerial=C123&channel=1");
    EXPECT_EQ(reply.at("tls"), false);
    EXPECT_EQ(reply.at("catalogue").at("match"), "exact");
    EXPECT_EQ(reply.at("catalogue").at("actions"), json({33}));
    const std::vector<std::string> names = HeaderNames(reply);
    // libcurl puts headers of its own, such as Host, before the ones given to it, so only the last
    // three are compared.
    const std::vector<std::string> tail(names.end() - 3, names.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"X-Second", "X-First", "Accept"}));
    EXPECT_EQ(reply.at("headers").back().at("value"), "application/json");
    EXPECT_EQ(reply.at("body").at("length"), 0);
}

TEST_F(ServiceTest, HashesBodiesWithZeroBytes) {
    // The length is given because construction from the literal alone would stop at the zero byte
    // and keep just "abc".
    const std::string body("abc\0def", 7);
    const Exchange got =
        Send(base + "api/user/login", {"Content-Type: application/json"}, [&body](CURL* h) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
            // Without a size libcurl would measure the body with strlen and send 3 bytes. It does
            // not copy the data either, so body has to outlive the transfer.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 7L);
        });
    ASSERT_EQ(got.rc, CURLE_OK);
    EXPECT_EQ(got.reply.at("method"), "POST");
    EXPECT_EQ(got.reply.at("query"), nullptr);
    EXPECT_EQ(got.reply.at("catalogue").at("actions"), json({1}));
    EXPECT_EQ(got.reply.at("body").at("length"), 7);
    EXPECT_EQ(got.reply.at("body").at("sha256"),
              "516a5e926ce20c5f4d80f00e1a01abdf14986def6588d6abeed9fce090bc660c");
    EXPECT_FALSE(got.reply.at("body").contains("text")); // not printable
}

TEST_F(ServiceTest, TellsSharedPrefixedAndUnknownPaths) {
    // CURLOPT_CUSTOMREQUEST replaces only the method word of the request, which is enough to
    // choose among actions sharing a path.
    const auto method = [](const char* name) {
        return [name](CURL* h) { curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, name); };
    };
    const json shared = Send(base + "v3/varloPro/group/info", {}, method("DELETE")).reply;
    // All five actions share this path whatever their method; DELETE then narrows them to 110 and
    // 112.
    EXPECT_EQ(shared.at("catalogue").at("actions"), json({105, 110, 111, 112, 113}));
    EXPECT_EQ(shared.at("catalogue").at("actionsForMethod"), json({110, 112}));

    const json prefixed = Send(base + "v3/devices/C123", {}, method("PUT")).reply;
    EXPECT_EQ(prefixed.at("catalogue").at("match"), "prefix");
    EXPECT_EQ(prefixed.at("catalogue").at("path"), "v3/devices/");
    EXPECT_EQ(prefixed.at("catalogue").at("rest"), "C123");
    EXPECT_EQ(prefixed.at("catalogue").at("actionsForMethod"), json({51}));

    const json unknown = Send(base + "elsewhere?a=1", {}).reply;
    EXPECT_EQ(unknown.at("path"), "/elsewhere");
    // Comparing the whole object also shows that "path", "rest" and both action lists are left out
    // when nothing matches.
    EXPECT_EQ(unknown.at("catalogue"), json({{"match", "none"}}));
}

TEST_F(ServiceTest, DescribesEveryMultipartPart) {
    // Seven bytes: ff, d8, 00 and "jpeg". The zero shows that parts are carried by length and not
    // as C strings.
    const std::string image("\xff\xd8\0jpeg", 7);
    testsupport::HttpClient client;
    // A form belongs to the handle it was made with, so one client serves both the form and the
    // request. Declared after client, the form is destroyed before it.
    const dataaccess::MimeForm form(curl_mime_init(client.Handle()));
    curl_mimepart* text = curl_mime_addpart(form.get());
    curl_mime_name(text, "channel");
    curl_mime_data(text, "1", CURL_ZERO_TERMINATED);
    curl_mimepart* file = curl_mime_addpart(form.get());
    curl_mime_name(file, "Filedata");
    curl_mime_filename(file, "gate.jpg");
    curl_mime_type(file, "image/jpeg");
    curl_mime_data(file, image.data(), image.size());

    curl_easy_setopt(client.Handle(), CURLOPT_MIMEPOST, form.get());
    const Exchange got = Described(client.Perform(base + "api/device/preset/set"));
    ASSERT_EQ(got.rc, CURLE_OK);
    const json& parts = got.reply.at("multipart").at("parts");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].at("name"), "channel");
    EXPECT_EQ(parts[0].at("fileName"), nullptr);
    EXPECT_EQ(parts[0].at("text"), "1");
    EXPECT_EQ(parts[1].at("name"), "Filedata");
    EXPECT_EQ(parts[1].at("fileName"), "gate.jpg");
    EXPECT_EQ(parts[1].at("contentType"), "image/jpeg");
    EXPECT_EQ(parts[1].at("length"), 7);
    // printf '\377\330\0jpeg' | sha256sum
    EXPECT_EQ(parts[1].at("sha256"),
              "af54cfb0b930c34820a5ae82756830d2a9791aeba09d5eadd73f2364c9f3cac3");
}

TEST(ServiceProcess, ServesHttpsWithTheCaItWrites) {
    const std::string caPath = testing::TempDir() + "dataaccess-service-test-ca.pem";
    // A file left by an earlier run must not pass for the one this service writes.
    std::remove(caPath.c_str());
    Service service({"--https", "--ca-out", caPath});
    const std::string base = service.BaseUrl();
    ASSERT_EQ(base.rfind("https://127.0.0.1:", 0), 0u) << base;
    // BaseUrl has already consumed the first line, so this is the second. The service writes the
    // file before it prints either line, so the certificate can be used from here on.
    EXPECT_EQ(service.ReadLine(), "CA certificate in " + caPath);

    const Exchange got = Send(base + "v3/devices/info?deviceSerial=C123", {}, [&caPath](CURL* h) {
        // The server's certificate comes from a CA made for tests, so the transfer succeeds only
        // if the written file holds the right one.
        curl_easy_setopt(h, CURLOPT_CAINFO, caPath.c_str());
    });
    ASSERT_EQ(got.rc, CURLE_OK);
    EXPECT_EQ(got.reply.at("tls"), true);
    EXPECT_EQ(got.reply.at("query"), "deviceSerial=C123");
    EXPECT_EQ(service.Stop(SIGTERM), 0);
    std::remove(caPath.c_str());
}

TEST(ServiceProcess, ListensOnTheGivenPortAndReadsThrottledBodiesWhole) {
    const std::uint16_t port = testsupport::UnusedPort();
    Service service({"--port", std::to_string(port), "--read-rate", "1M"});
    const std::string base = service.BaseUrl();
    ASSERT_EQ(base, "http://127.0.0.1:" + std::to_string(port) + "/");

    // 256 KiB at 1 MiB a second takes about a quarter of a second: long enough to be throttled,
    // short enough for a test.
    const std::string body(256 * 1024, '\0');
    // "Expect:" with no value removes that header, so libcurl does not wait for a 100 Continue
    // before it sends the body.
    const Exchange got = Send(base + "v3/varloPro/file/upload", {"Expect:"}, [&body](CURL* h) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    });
    ASSERT_EQ(got.rc, CURLE_OK);
    EXPECT_EQ(got.reply.at("body").at("length"), body.size());
    EXPECT_EQ(got.reply.at("body").at("sha256"),
              "8a39d2abd3999ab73c34db2476849cddf303ce389b35826850f9a700589b4a90");
    // Covers SIGINT, while the fixture's tests stop with SIGTERM.
    EXPECT_EQ(service.Stop(SIGINT), 0);
}

TEST(ServiceProcess, AnswersEveryRequestWithTheGivenStatusAndBody) {
    const std::string bodyPath = testing::TempDir() + "dataaccess-service-test-body";
    // The 18 bytes are 16 of JSON, a zero and a line feed; a reply cut at the zero would not
    // compare equal.
    const std::string bytes("{\"error\":\"busy\"}\0\n", 18);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // service reads it.
    std::ofstream(bodyPath, std::ios::binary) << bytes;
    struct Case {
        std::vector<std::string> flags;
        long status;
        bool describes; // the JSON description, else the file's bytes
    };
    // The two flags together, each alone, and neither: a status by itself keeps the JSON
    // description, and a body by itself keeps 200.
    const Case cases[] = {
        {{"--status", "503", "--body", bodyPath}, 503, false},
        {{"--status", "404"}, 404, true},
        {{"--body", bodyPath}, 200, false},
        {{}, 200, true},
    };
    for (const Case& c : cases) {
        Service service(c.flags);
        const std::string base = service.BaseUrl();
        for (const char* path : {"api/user/login", "v3/devices/info?a=1", "elsewhere/x"}) {
            const std::string context = testing::PrintToString(c.flags) + " " + path;
            const Exchange got = Send(base + path, {});
            ASSERT_EQ(got.rc, CURLE_OK) << context;
            EXPECT_EQ(got.status, c.status) << context;
            if (c.describes) {
                EXPECT_EQ(got.reply.at("target"), std::string("/") + path) << context;
            } else {
                EXPECT_EQ(got.body, bytes) << context;
            }
        }
        EXPECT_EQ(service.Stop(SIGTERM), 0);
    }
    std::remove(bodyPath.c_str());
}

TEST(ServiceProcess, PortInUseIsOneLineNamingThePort) {
    Service first({"--port", "0"});
    const std::string base = first.BaseUrl();
    const std::string port = base.substr(base.rfind(':') + 1, base.size() - base.rfind(':') - 2);
    ASSERT_FALSE(port.empty()) << base;
    // With --https the port is checked before the CA certificate is written, so both runs must end
    // with the same single line.
    for (const bool https : {false, true}) {
        std::vector<std::string> args{DATAACCESS_SERVICE_PATH, "--port", port};
        if (https) {
            args.insert(args.end(), {"--https", "--ca-out", testing::TempDir() + "unused-ca.pem"});
        }
        const testsupport::ChildOutcome second = testsupport::RunChild(args);
        EXPECT_EQ(second.status, 1) << https;
        EXPECT_EQ(second.err, "dataaccess-service: port " + port + " of 127.0.0.1 is in use\n");
        EXPECT_EQ(second.out, "");
    }
    EXPECT_EQ(first.Stop(SIGTERM), 0);
}

TEST(ServiceProcess, UsageErrorsExitWithTwo) {
    // 65536, 99 and 600 lie just outside the accepted ranges 0 to 65535 and 100 to 599. A missing
    // body file is refused while the command line is parsed, hence 2 and not the 1 of a file that
    // cannot be read later.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},          {"--port", "65536"}, {"--port", "x"}, {"--status", "99"},
        {"--status", "600"},  {"--status", "abc"}, {"--body"},      {"--body", "/nonexistent"},
        {"--delay-ms", "-5"}, {"stray-argument"},
    };
    // A service that took the command line would listen until killed at the deadline.
    testsupport::ChildOptions options;
    options.deadline = std::chrono::seconds(10);
    for (const std::vector<std::string>& flags : cases) {
        std::vector<std::string> args{DATAACCESS_SERVICE_PATH};
        args.insert(args.end(), flags.begin(), flags.end());
        const testsupport::ChildOutcome run = testsupport::RunChild(args, options);
        EXPECT_EQ(run.status, 2) << testing::PrintToString(flags) << ": " << run.err;
        EXPECT_NE(run.err, "") << testing::PrintToString(flags);
        EXPECT_EQ(run.out, "") << testing::PrintToString(flags);
    }
    const testsupport::ChildOutcome help =
        testsupport::RunChild({DATAACCESS_SERVICE_PATH, "--help"});
    // CLI11 reports --help through the same exception as a usage error, but with exit code 0,
    // which main passes on instead of turning it into 2.
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--status"), std::string::npos);
}

} // namespace
