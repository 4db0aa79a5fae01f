// Allocation failure over every kind of call: a program of the tests (oom/OomHost.cpp) makes one
// kind of call with its Nth allocation failing, for a sample of N (all of them with
// DATAACCESS_OOM_STRIDE=1), warm (after a call that left a kept connection) and cold (the first
// call of a process), over HTTP and HTTPS, against a server here. The program checks each result
// (the body of an unarmed call, or the out-of-memory failure with its text, never an exception);
// here the program must end normally (no crash, no leak under LeakSanitizer) and every request
// the server received must be the host's, byte for byte. DATAACCESS_OOM_KIND names one kind of
// call to sweep alone.
#include "testsupport/ChildProcess.h"
#include "testsupport/TestPki.h"
#include "testsupport/TestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using testsupport::RecordedRequest;
using testsupport::ServerOptions;
using testsupport::TestServer;

const char* const kKinds[] = {"get",     "post",       "form",   "put", "delete",
                              "putbody", "deletebody", "upload", "c"};

// The stride, or the number of samples per sweep ("s<n>"), and the offset of the first N.
std::string StrideArgument(const char* fallback) {
    const char* stride = std::getenv("DATAACCESS_OOM_STRIDE");
    return stride != nullptr && *stride != '\0' ? stride : fallback;
}

// The offset of the sample: DATAACCESS_OOM_SEED, 0 by default so that the test command runs the
// same sample every time; "clock" takes one from the clock (printed so that a failing sample can
// be run again), for sweeps that look further.
std::string OffsetArgument() {
    const char* seed = std::getenv("DATAACCESS_OOM_SEED");
    if (seed == nullptr || *seed == '\0') {
        return "0";
    }
    if (std::string(seed) != "clock") {
        return seed;
    }
    static const std::string chosen =
        std::to_string(std::chrono::system_clock::now().time_since_epoch().count() / 1000 % 100000);
    return chosen;
}

// The request as sent, with the form's boundary (libcurl's own, new for every form) replaced.
std::string Normalized(const RecordedRequest& request) {
    std::string text = request.method + " " + request.target + "\n";
    std::string boundary;
    for (const auto& [name, value] : request.headers) {
        const std::size_t at = value.find("boundary=");
        if (at != std::string::npos) {
            boundary = value.substr(at + 9);
        }
        text += name + ": " + value + "\n";
    }
    text += "\n" + request.body;
    if (!boundary.empty()) {
        for (std::size_t at = text.find(boundary); at != std::string::npos;
             at = text.find(boundary, at)) {
            text.replace(at, boundary.size(), "BOUNDARY");
        }
    }
    return text;
}

// OpenSSL's own leaks on its failure paths are named in a suppression file, which LeakSanitizer
// matches against whole stacks: unwound slowly, through OpenSSL's frames.
std::vector<std::string> SanitizerEnvironment() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                ":fast_unwind_on_malloc=0",
            "LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS};
}

ServerOptions TlsOptions() {
    ServerOptions options;
    options.tls = true;
    return options;
}

class OutOfMemory : public ::testing::Test {
protected:
    void Sweep(const char* mode, bool tls, const std::string& stride) {
        TestServer& server = tls ? https_ : http_;
        const char* only = std::getenv("DATAACCESS_OOM_KIND");
        for (const char* kind : kKinds) {
            if (only != nullptr && *only != '\0' && std::string(only) != kind) {
                continue;
            }
            server.Clear();
            const testsupport::ChildOutcome outcome = testsupport::RunChild(
                {OOM_HOST, mode, kind, server.BaseUrl(), tls ? ca_ : "-", file_, stride,
                 OffsetArgument()},
                testsupport::ChildOptions{SanitizerEnvironment(), 0, std::chrono::seconds(36000)});
            const std::string summary = outcome.out.substr(
                outcome.out.rfind('\n', outcome.out.size() > 1 ? outcome.out.size() - 2 : 0) + 1);
            std::printf("%s %s %s (stride %s, DATAACCESS_OOM_SEED=%s): %s", mode,
                        tls ? "https" : "http", kind, stride.c_str(), OffsetArgument().c_str(),
                        summary.c_str());
            EXPECT_EQ(outcome.status, 0)
                << mode << " " << kind << (tls ? " over https" : " over http") << ":\n"
                << outcome.out << outcome.err.substr(0, 4000);
            const std::vector<RecordedRequest> requests = server.Requests();
            ASSERT_FALSE(requests.empty()) << kind;
            const std::string reference = Normalized(requests.front());
            std::size_t differing = 0;
            for (const RecordedRequest& request : requests) {
                if (Normalized(request) != reference && differing++ < 3) {
                    ADD_FAILURE() << mode << " " << kind << ": the server received\n"
                                  << Normalized(request) << "\ninstead of\n"
                                  << reference;
                }
            }
            EXPECT_EQ(differing, 0u) << kind;
        }
    }

    TestServer http_;
    TestServer https_{TlsOptions()};
    std::string ca_ = testsupport::WriteTempFile("oom-ca.pem", testsupport::GetTestPki().caCertPem);
    std::string file_ = testsupport::WriteTempFile("oom-part.bin", std::string(3000, 'f'));
};

TEST_F(OutOfMemory, WarmCallsOverHttp) {
    Sweep("warm", false, StrideArgument("1"));
}

TEST_F(OutOfMemory, WarmCallsOverHttps) {
    Sweep("warm", true, StrideArgument("1"));
}

TEST_F(OutOfMemory, ColdCallsOverHttp) {
    Sweep("cold", false, StrideArgument("s40"));
}

TEST_F(OutOfMemory, ColdCallsOverHttps) {
    Sweep("cold", true, StrideArgument("s40"));
}

} // namespace
