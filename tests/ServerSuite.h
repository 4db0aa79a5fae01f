// A test suite sharing one plain HTTP test server, cleared before each test.
#ifndef DATAACCESS_TESTS_SERVERSUITE_H
#define DATAACCESS_TESTS_SERVERSUITE_H

#include "testsupport/TestServer.h"

#include <gtest/gtest.h>

#include <memory>

class ServerSuite : public testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<testsupport::TestServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { server_->Clear(); }

    static inline std::unique_ptr<testsupport::TestServer> server_;
};

#endif
