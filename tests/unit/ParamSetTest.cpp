#include <DataAccess/DataAccess.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using Getter = std::string (CApiParam::*)() const;

struct KeyedGetter {
    const char* key;
    Getter getter;
};

const KeyedGetter kGetters[] = {
    {"url", &CApiParam::GetUrlParam},
    {"header", &CApiParam::GetHeaderParam},
    {"domainip", &CApiParam::GetDomainIP},
    {"pathparam", &CApiParam::GetUrlPathParam},
    {"httpproxy", &CApiParam::GetHttpProxyParam},
    {"contentType", &CApiParam::GetContentTypeParam},
    {"capath", &CApiParam::GetCAPathParam},
};

TEST(ParamSet, EachGetterReadsItsOwnKeyAndFreshIsEmpty) {
    CApiParam fresh;
    CApiParam filled;
    for (const auto& g : kGetters) {
        EXPECT_EQ((fresh.*g.getter)(), "") << g.key;
        filled.AddParam(g.key, (std::string("value of ") + g.key).c_str());
    }
    for (const auto& g : kGetters) {
        EXPECT_EQ((filled.*g.getter)(), std::string("value of ") + g.key);
    }
}

TEST(ParamSet, FirstValueStaysAndNullsAreIgnored) {
    CApiParam p;
    p.AddParam("url", "a=1");
    p.AddParam("url", "b=2");
    EXPECT_EQ(p.GetUrlParam(), "a=1");

    p.AddParam(nullptr, "x");
    p.AddParam("header", nullptr);
    EXPECT_EQ(p.GetHeaderParam(), "");
    p.AddParam("header", "");
    p.AddParam("header", "X-A: 1");
    EXPECT_EQ(p.GetHeaderParam(), ""); // the empty value came first and stays

    // The binding overload takes modifiable pointers and only reads them.
    char key[] = "pathparam";
    char value[] = "dev-1";
    p.AddParam(key, value);
    EXPECT_EQ(p.GetUrlPathParam(), "dev-1");
    EXPECT_STREQ(value, "dev-1");
}

TEST(ParamSet, KeysAreExactAndValuesByteForByte) {
    CApiParam p;
    p.AddParam("URL", "upper");
    p.AddParam(" url", "blank");
    EXPECT_EQ(p.GetUrlParam(), "");
    const std::string odd = "a=1&b=%20 c\t\x7f\xff=";
    p.AddParam("url", odd.c_str());
    EXPECT_EQ(p.GetUrlParam(), odd);
}

TEST(ParamSet, CopiesAreIndependent) {
    CApiParam a;
    a.AddParam("url", "a");
    CApiParam b(a);
    b.AddParam("header", "H: 1");
    EXPECT_EQ(b.GetUrlParam(), "a");
    EXPECT_EQ(a.GetHeaderParam(), "");

    CApiParam c;
    c.AddParam("url", "c");
    c = a;
    EXPECT_EQ(c.GetUrlParam(), "a");
    c.AddParam("capath", "/x");
    EXPECT_EQ(a.GetCAPathParam(), "");

    CApiParam& self = c;
    c = self;
    EXPECT_EQ(c.GetUrlParam(), "a");
    EXPECT_EQ(c.GetCAPathParam(), "/x");
}

} // namespace

namespace {

// Every mix of literals, constant and writable pointers and arrays compiles and stores the
// value; this file is also compiled by clang with -Werror (see tests/CMakeLists.txt).
TEST(ParamSet, AddParamTakesEveryMixOfTexts) {
    char writableKey[] = "url";
    char writableValue[] = "w=1";
    char* key = writableKey;
    char* value = writableValue;
    const char* constKey = "url";
    const char* constValue = "c=1";
    std::string text = "s=1";
    const auto stored = [](auto add) {
        CApiParam p;
        add(p);
        return p.GetUrlParam();
    };
    EXPECT_EQ(stored([&](CApiParam& p) { p.AddParam("url", "l=1"); }), "l=1");
    EXPECT_EQ(stored([&](CApiParam& p) { p.AddParam("url", value); }), "w=1");
    EXPECT_EQ(stored([&](CApiParam& p) { p.AddParam(key, value); }), "w=1");
    EXPECT_EQ(stored([&](CApiParam& p) { p.AddParam(key, "l=1"); }), "l=1");
    EXPECT_EQ(stored([&](CApiParam& p) { p.AddParam(key, constValue); }), "c=1");
    EXPECT_EQ(stored([&](CApiParam& p) { p.AddParam(constKey, value); }), "w=1");
    EXPECT_EQ(stored([&](CApiParam& p) { p.AddParam(constKey, constValue); }), "c=1");
    EXPECT_EQ(stored([&](CApiParam& p) { p.AddParam(writableKey, writableValue); }), "w=1");
    EXPECT_EQ(stored([&](CApiParam& p) { p.AddParam("url", text.c_str()); }), "s=1");
    EXPECT_EQ(stored([&](CApiParam& p) { p.AddParam("url", nullptr); }), "");
    EXPECT_EQ(stored([&](CApiParam& p) { p.AddParam(nullptr, "x"); }), "");
}

} // namespace
