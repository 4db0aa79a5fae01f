// A host that traces one request to the URL of its argument and prints every trace line on
// standard output, then "rc <result>". Run with a proxy in its environment.
#include <DataAccess/DataAccess.h>

#include <cstdio>

namespace {

void Print(const char* line, int length, void*) {
    std::printf("%.*s\n", length, line);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: trace_host URL\n");
        return 2;
    }
    SetTraceCallBack(Print, nullptr);
    char* body = nullptr;
    int length = 0;
    const RESULTCODE rc = SyncRequest(SP7_BASE, CApiParam(), &body, argv[1], &length);
    ReleaseData(body);
    SetTraceCallBack(nullptr, nullptr);
    std::printf("rc %d\n", static_cast<int>(rc));
    return 0;
}
