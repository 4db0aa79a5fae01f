// Links the library as a subproject and asks it for its version and one action's path.
#include <DataAccess/DataAccess.h>

#include <cstdio>
#include <cstring>

int main() {
    char* path = nullptr;
    char* method = nullptr;
    int pathLength = 0;
    int methodLength = 0;
    if (GetErrorInfo(SP7_API_USER_LOGIN, &path, &pathLength, &method, &methodLength) != RC_OK) {
        return 1;
    }
    const bool right = std::strcmp(path, "api/user/login") == 0 &&
                       std::strncmp(GetVersionText(), "LibDataAccess ", 14) == 0;
    std::printf("%s %.*s %d\n", GetVersionText(), pathLength, path, DATAACCESS_VERSION);
    ReleaseData(path);
    ReleaseData(method);
    return right ? 0 : 1;
}
