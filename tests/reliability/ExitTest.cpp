// Calls after main returned, and the library loaded and unloaded repeatedly: each in a process of
// its own, against servers of this one.
#include "testsupport/ChildProcess.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::ChildOutcome;
using testsupport::RunChild;

// The child's output is compared whole, so a stage that is missing, out of order or reports
// something other than 0 fails the run even if the exit status is 0.
TEST(ExitTime, CallsFromExitHandlersAndGlobalDestructorsWork) {
    testsupport::TestServer plain;
    testsupport::ServerOptions tls;
    tls.tls = true;
    testsupport::TestServer secure(tls);
    const std::string ca =
        testsupport::WriteTempFile("exit-ca.pem", testsupport::GetTestPki().caCertPem);
    // The second run adds the CA file as an extra argument, since its server speaks TLS with a
    // certificate from the test PKI.
    const std::vector<std::vector<std::string>> runs = {
        {EXIT_CALL_HOST, plain.BaseUrl()},
        {EXIT_CALL_HOST, secure.BaseUrl(), ca},
    };
    for (const std::vector<std::string>& argv : runs) {
        SCOPED_TRACE(argv[1]);
        const ChildOutcome run = RunChild(argv);
        EXPECT_EQ(run.status, 0) << "negative: died of that signal; " << run.err;
        EXPECT_EQ(run.out, "main 0\nexit-handler 0\ndestructor 0\n");
    }
}

TEST(ExitTime, LoadAndUnloadCyclesStayClean) {
    testsupport::TestServer server;
    const ChildOutcome run = RunChild({DLOPEN_CYCLES, DATAACCESS_LIBRARY, server.BaseUrl()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "cycle 0 0\ncycle 1 0\ncycle 2 0\ncycle 3 0\ncycle 4 0\n");
    // The server's own count backs up the printed lines: five cycles, 0 to 4, must add up to five
    // requests that really arrived.
    EXPECT_EQ(server.RequestCount(), 5u);
}

} // namespace
