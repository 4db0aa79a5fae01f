#include "http/FormText.h"
#include "http/HeaderLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dataaccess::AppendHeaderLines;
using dataaccess::FormField;
using dataaccess::HeaderList;
using dataaccess::SplitFormText;

std::vector<std::string> Lines(const HeaderList& list) {
    std::vector<std::string> lines;
    for (const curl_slist* item = list.get(); item != nullptr; item = item->next) {
        lines.emplace_back(item->data);
    }
    return lines;
}

std::vector<std::string> Split(const std::string& headerText) {
    return Lines(AppendHeaderLines(nullptr, headerText));
}

using Strings = std::vector<std::string>;

TEST(HeaderLines, SplitRules) {
    struct Case {
        const char* text;
        Strings lines;
    };
    const Case cases[] = {
        {"", {}},
        {"X-A: 1", {"X-A: 1"}},
        {"X-A: 1&X-B: 2", {"X-A: 1", "X-B: 2"}},
        {"X-A: 1&X-B: 2&", {"X-A: 1", "X-B: 2"}},
        {"&X-A: 1", {}},
        {"&", {}},
        {"X-A: 1&&X-B: 2", {"X-A: 1"}},
        {"X-A: 1 & X-B: 2", {"X-A: 1 ", " X-B: 2"}},
        {"X-Q: a&b", {"X-Q: a", "b"}},
        {"no colon at all", {"no colon at all"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Split(c.text), c.lines) << '"' << c.text << '"';
    }
}

TEST(HeaderLines, AppendsAfterExistingLines) {
    HeaderList list(curl_slist_append(nullptr, "First: 0"));
    list = AppendHeaderLines(std::move(list), "X-A: 1&X-B: 2");
    EXPECT_EQ(Lines(list), (Strings{"First: 0", "X-A: 1", "X-B: 2"}));
    list = AppendHeaderLines(std::move(list), "");
    EXPECT_EQ(Lines(list).size(), 3u);
}

struct Part {
    std::string name;
    std::string value;
    bool isFile;
    bool operator==(const Part& o) const {
        return name == o.name && value == o.value && isFile == o.isFile;
    }
};

std::ostream& operator<<(std::ostream& os, const Part& p) {
    return os << (p.isFile ? "file " : "") << p.name << '=' << p.value;
}

std::vector<Part> Parts(const std::string& text) {
    std::vector<Part> parts;
    for (const FormField& f : SplitFormText(text)) {
        parts.push_back({f.name, f.value, f.isFile});
    }
    return parts;
}

TEST(FormText, SplitAndDecodeRules) {
    struct Case {
        const char* text;
        std::vector<Part> parts;
    };
    const Case cases[] = {
        {"a=1&filePath=%2Ftmp%2Fp1.jpg&b=x%20y",
         {{"a", "1", false}, {"filePath", "/tmp/p1.jpg", true}, {"b", "x y", false}}},
        {"", {}},
        {"abc", {{"abc", "abc", false}}},
        {"filePath", {{"filePath", "filePath", true}}},
        {"name=", {{"name", "", false}}},
        {"abc&name=&=value", {{"abc", "abc", false}, {"name", "", false}}},
        {"=value", {}},
        {"&a=1&&b=2&", {{"a", "1", false}, {"b", "2", false}}},
        {"a=b=c", {{"a", "b=c", false}}},
        {"a=x%26y", {{"a", "x&y", false}}},
        {"FilePath=x&filepath=y", {{"FilePath", "x", false}, {"filepath", "y", false}}},
        {"file%50ath=x", {{"file%50ath", "x", false}}},
        {"a+b=c+d", {{"a+b", "c+d", false}}},
        {"a=%41%00B", {{"a", "A", false}}},
        {"a=100%&b=%zz%4", {{"a", "100%", false}, {"b", "%zz%4", false}}},
        {"a=1&a=2", {{"a", "1", false}, {"a", "2", false}}},
        {"filePath=x&filePath=y", {{"filePath", "x", true}, {"filePath", "y", true}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Parts(c.text), c.parts) << '"' << c.text << '"';
    }
}

} // namespace
