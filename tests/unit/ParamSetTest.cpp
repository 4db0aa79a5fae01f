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
