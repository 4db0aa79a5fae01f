// The one pass over a parameter set that gives a call its texts.
#include <DataAccess/DataAccess.h>
#include "call/ParamMap.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A call reads its texts in one pass: every key it knows, exactly as written, and no other.
TEST(ParamSet, OnePassReadsEveryCallKeyAndNoLookAlike) {
    using dataaccess::CallKey;
    CApiParam param;
    for (const char* key : dataaccess::kEveryCallKey) {
        param.AddParam(key, (std::string("value of ") + key).c_str());
    }
    for (const char* lookAlike : {"URL", "urls", "ur", "Header", "timeoutms", "capath ", ""}) {
        param.AddParam(lookAlike, "look-alike");
    }
    const std::string* texts[ParamReader::kKeys] = {};
    ParamReader::FindCallTexts(param, texts);
    for (unsigned i = 0; i < ParamReader::kKeys; ++i) {
        ASSERT_NE(texts[i], nullptr) << dataaccess::kEveryCallKey[i];
        EXPECT_EQ(*texts[i], std::string("value of ") + dataaccess::kEveryCallKey[i]);
    }

    CApiParam some;
    some.AddParam("timeoutMs", "5");
    some.AddParam("Url", "x");
    const std::string* few[ParamReader::kKeys] = {};
    ParamReader::FindCallTexts(some, few);
    const auto at = [](CallKey key) { return static_cast<unsigned>(key); };
    ASSERT_NE(few[at(CallKey::TimeoutMs)], nullptr);
    EXPECT_EQ(*few[at(CallKey::TimeoutMs)], "5");
    EXPECT_EQ(few[at(CallKey::Url)], nullptr);
    EXPECT_EQ(few[at(CallKey::UploadCaPath)], nullptr);
}

} // namespace
