// A host that calls the library after main has returned: from an exit handler and from a
// global destructor, both of which run after the library's own exit-time clean-up was set up.
// Prints "<when> <result>" per call.
//   exit_call_host BASE_URL [CA_FILE]
#include <DataAccess/DataAccess.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string g_base;
std::string g_ca;

void Call(const char* when) {
    CApiParam param;
    param.AddParam("capath", g_ca.c_str());
    char* body = nullptr;
    int length = 0;
    const int rc = SyncRequest(SP7_V3_DEVICES_INFO, param, &body, g_base.c_str(), &length);
    ReleaseData(body);
    std::printf("%s %d\n", when, rc);
    std::fflush(stdout);
}

// Constructed before main, so destroyed after every exit handler main registers.
struct CallOnDestruction {
    ~CallOnDestruction() { Call("destructor"); }
} g_callOnDestruction;

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    g_base = argv[1];
    g_ca = argc > 2 ? argv[2] : "";
    Call("main"); // sets up the library, and with it its exit-time clean-up
    std::atexit([] { Call("exit-handler"); });
    return 0;
}
