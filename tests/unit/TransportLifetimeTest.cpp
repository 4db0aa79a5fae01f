// The process's transport: made at first use and shared.
#include "runtime/HttpTransport.h"
#include "call/UploadStop.h"

#include <DataAccess/DataAccess.h>

#include <gtest/gtest.h>

namespace {

// Runs in a process of its own under ctest, before any transfer.
TEST(TransportLifetime, FirstUseIsSharedAndStopUploadsNeedsNoTransport) {
    const auto before = dataaccess::g_uploadStop.generation.load();
    EXPECT_EQ(StopUploads(), RC_OK);
    EXPECT_EQ(dataaccess::g_uploadStop.generation.load(), before + 1);
    dataaccess::HttpTransport* transport = dataaccess::GetTransport();
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(dataaccess::GetTransport(), transport);
    EXPECT_FALSE(transport->traceEnabled);
    EXPECT_EQ(transport->timeoutSeconds, 30);
    EXPECT_EQ(transport->connectTimeoutSeconds, 20);
    EXPECT_EQ(transport->stallSeconds, 120);
}

} // namespace
