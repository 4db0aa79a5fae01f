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
    CallTexts texts;
    ParamReader::ReadCallTexts(param, texts);
    for (unsigned i = 0; i < static_cast<unsigned>(CallKey::Count); ++i) {
        const auto key = static_cast<CallKey>(i);
        ASSERT_NE(texts.Find(key), nullptr) << dataaccess::kEveryCallKey[i];
        EXPECT_EQ(texts.Text(key), std::string("value of ") + dataaccess::kEveryCallKey[i]);
    }

    CApiParam some;
    some.AddParam("timeoutMs", "5");
    some.AddParam("Url", "x");
    CallTexts few;
    ParamReader::ReadCallTexts(some, few);
    EXPECT_EQ(few.Text(CallKey::TimeoutMs), "5");
    EXPECT_EQ(few.Find(CallKey::Url), nullptr);
    EXPECT_EQ(few.Text(CallKey::Url), "");
    EXPECT_EQ(few.Find(CallKey::UploadCaPath), nullptr);
}

} // namespace
