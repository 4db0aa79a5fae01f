// A C++ host built with the old libstdc++ string ABI (_GLIBCXX_USE_CXX11_ABI=0), which cannot
// share std::string with the library: it goes through the C interface only and keeps what the
// library hands out in strings of its own ABI.
// Usage: abi0_consumer BASE_URL. Prints "abi0 consumer: ok" and exits 0 when all is as expected.
#include <DataAccess/DataAccessC.h>

#include <cstdio>
#include <string>

namespace {

int failures = 0;

void Check(bool condition, const std::string& what) {
    if (!condition) {
        std::fprintf(stderr, "abi0 consumer: %s\n", what.c_str());
        ++failures;
    }
}

// The buffer's bytes in a string of this host's ABI; the buffer goes back to the library.
std::string Take(char* buffer, int length) {
    std::string text = buffer != nullptr && length > 0
                           ? std::string(buffer, static_cast<std::string::size_type>(length))
                           : std::string();
    dataaccess_free(buffer);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: abi0_consumer BASE_URL\n");
        return 2;
    }
    const std::string baseUrl = argv[1];

    char* path = nullptr;
    char* method = nullptr;
    int pathLength = 0;
    int methodLength = 0;
    Check(dataaccess_action_info(33, &path, &pathLength, &method, &methodLength) == 0,
          "dataaccess_action_info failed");
    const std::string actionPath = Take(path, pathLength);
    Check(actionPath == "v3/devices/info", "action 33 has path " + actionPath);
    Check(Take(method, methodLength) == "get", "action 33 is not a GET");

    dataaccess_params* params = dataaccess_params_new();
    const std::string query = "deviceSerial=C123&channel=" + std::to_string(7);
    Check(dataaccess_params_add(params, "url", query.c_str()) == 0, "add url");
    Check(dataaccess_params_add(params, "pathparam", "/C123") == 0, "add pathparam");
    char* body = nullptr;
    int length = -1;
    const int rc = dataaccess_request(33, params, baseUrl.c_str(), &body, &length);
    dataaccess_params_free(params);
    const std::string reply = Take(body, length);
    Check(rc == 0, "request returned " + std::to_string(rc));
    Check(reply.find("\"path\": \"/v3/devices/info/C123\"") != std::string::npos,
          "wrong path in " + reply);
    Check(reply.find("\"query\": \"" + query + "\"") != std::string::npos,
          "wrong query in " + reply);

    DataAccessCallInfo info{};
    info.size = sizeof info;
    Check(dataaccess_last_call_info(&info) == 0 && info.httpStatus == 200,
          "wrong call details: HTTP " + std::to_string(info.httpStatus));

    if (failures == 0) {
        std::printf("abi0 consumer: ok\n");
    }
    return failures == 0 ? 0 : 1;
}
