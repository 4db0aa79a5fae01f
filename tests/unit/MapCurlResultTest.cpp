// The mapping of libcurl's results to the library's.
#include "http/ResultMapping.h"

#include <gtest/gtest.h>

namespace {

using namespace dataaccess;

TEST(MapCurlResult, OnlyFourCertificateCodes) {
    // 90: the server's key matched none of "pinnedpubkey" (since 1.4).
    for (int code = 0; code < CURL_LAST + 5; ++code) {
        const RESULTCODE expected = code == 0 ? RC_OK
                                    : (code == 58 || code == 60 || code == 77 || code == 90)
                                        ? RC_CERT_ERROR
                                        : RC_REQUEST_FAILED;
        EXPECT_EQ(MapCurlResult(static_cast<CURLcode>(code)), expected) << code;
    }
}

} // namespace
