// Loads the library with dlopen, makes a request through its C interface and unloads it, a few
// times over. Prints "cycle <n> <result>" per cycle.
//   dlopen_cycles LIBRARY BASE_URL
#include <dlfcn.h>

#include <cstdio>

namespace {

using Request = int (*)(int, const void*, const char*, char**, int*);
using Free = void (*)(char*);

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    int failed = 0;
    for (int cycle = 0; cycle < 5; ++cycle) {
        void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::printf("dlopen: %s\n", dlerror());
            return 3;
        }
        const auto request = reinterpret_cast<Request>(dlsym(library, "dataaccess_request"));
        const auto release = reinterpret_cast<Free>(dlsym(library, "dataaccess_free"));
        if (request == nullptr || release == nullptr) {
            return 4;
        }
        char* body = nullptr;
        int length = 0;
        const int rc = request(33, nullptr, argv[2], &body, &length);
        release(body);
        std::printf("cycle %d %d\n", cycle, rc);
        failed += rc != 0;
        if (dlclose(library) != 0) {
            return 5;
        }
    }
    return failed == 0 ? 0 : 1;
}
