// A host program built against the installed package: describes an action and fills a
// parameter set. Exits 0 when the library answers as expected.
#include <DataAccess/DataAccess.h>

#include <cstdio>
#include <string>

namespace {

// Hands the condition back so that main can fold it into its result.
bool Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "consumer: %s\n", what);
    }
    return condition;
}

// Builds the text from pointer and length without relying on a zero byte; a null pointer or
// negative length gives an empty string.
std::string Text(const char* data, int length) {
    return data == nullptr || length < 0 ? std::string()
                                         : std::string(data, static_cast<std::size_t>(length));
}

} // namespace

int main() {
    char* path = nullptr;
    int pathLength = 0;
    char* method = nullptr;
    int methodLength = 0;
    bool ok =
        Check(GetErrorInfo(SP7_API_USER_LOGIN, &path, &pathLength, &method, &methodLength) == RC_OK,
              "GetErrorInfo did not return RC_OK");
    // Check stands left of && so that it runs, and reports, even after an earlier failure. With ok
    // first, later checks would be skipped.
    ok = Check(Text(path, pathLength) == "api/user/login" && pathLength == 14,
               "wrong path for action 1") &&
         ok;
    ok = Check(Text(method, methodLength) == "post" && methodLength == 4,
               "wrong method for action 1") &&
         ok;
    ReleaseData(path);
    ReleaseData(method);

    CApiParam param;
    param.AddParam("url", "user=demo");
    param.AddParam("url", "second value, not kept");
    // Reading through the copy shows two things at once: the first "url" value was kept, and
    // copying carries it over.
    const CApiParam copy(param);
    ok = Check(copy.GetUrlParam() == "user=demo", "wrong url parameter") && ok;
    ok = Check(copy.GetHeaderParam().empty(), "header parameter should be empty") && ok;

    if (ok) {
        std::printf("consumer: ok\n");
    }
    return ok ? 0 : 1;
}
