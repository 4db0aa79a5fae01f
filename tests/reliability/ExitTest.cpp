// Calls after main returned, and the library loaded and unloaded repeatedly: each in a process of
// its own, against servers of this one.
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct ProgramRun {
    int status = -1; // as waitpid reports it
    std::string output;
};

ProgramRun RunProgram(const std::string& command) {
    ProgramRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char chunk[256];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        run.output.append(chunk, n);
    }
    run.status = pclose(pipe);
    return run;
}

TEST(ExitTime, CallsFromExitHandlersAndGlobalDestructorsWork) {
    testsupport::TestServer plain;
    testsupport::ServerOptions tls;
    tls.tls = true;
    testsupport::TestServer secure(tls);
    const std::string ca =
        testsupport::WriteTempFile("exit-ca.pem", testsupport::GetTestPki().caCertPem);
    for (const std::string& args : {plain.BaseUrl(), secure.BaseUrl() + " " + ca}) {
        SCOPED_TRACE(args);
        const ProgramRun run = RunProgram(std::string(EXIT_CALL_HOST) + " " + args);
        ASSERT_TRUE(WIFEXITED(run.status)) << "died of signal " << WTERMSIG(run.status);
        EXPECT_EQ(WEXITSTATUS(run.status), 0);
        EXPECT_EQ(run.output, "main 0\nexit-handler 0\ndestructor 0\n");
    }
}

TEST(ExitTime, LoadAndUnloadCyclesStayClean) {
    testsupport::TestServer server;
    const ProgramRun run =
        RunProgram(std::string(DLOPEN_CYCLES) + " " + DATAACCESS_LIBRARY + " " + server.BaseUrl());
    ASSERT_TRUE(WIFEXITED(run.status)) << "died of signal " << WTERMSIG(run.status);
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    EXPECT_EQ(run.output, "cycle 0 0\ncycle 1 0\ncycle 2 0\ncycle 3 0\ncycle 4 0\n");
    EXPECT_EQ(server.RequestCount(), 5u);
}

} // namespace
