// A Windows host of the keys of 1.4 on DataAccess.dll, run under Wine by with_proxy_settings.sh:
// "httpproxy" and "uploadhttpproxy" "system" follow the user's Internet settings (a manual proxy
// and its bypass list; direct when they name none, whatever the environment says), and
// "compressed" replies in gzip and deflate arrive decoded.
// Usage: NetworkHost manual|ports|none PROXY_PORT DIRECT_PORT
// Prints "network host: ok" and exits 0 when every answer is as expected.
#include <DataAccess/DataAccess.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int g_failures = 0;

void Check(bool condition, const std::string& what) {
    if (!condition) {
        std::fprintf(stderr, "network host: %s\n", what.c_str());
        ++g_failures;
    }
}

struct Reply {
    int result = -1;
    std::string body;
    std::string detail; // the result, libcurl's code and text, then the body: for messages
};

Reply Finish(int result, char* body, int length) {
    Reply reply;
    reply.result = result;
    if (body != nullptr) {
        reply.body.assign(body, length > 0 ? static_cast<std::size_t>(length) : 0);
        ReleaseData(body);
    }
    DataAccessCallInfo info{};
    info.size = sizeof info;
    GetLastCallInfo(&info);
    reply.detail = "result " + std::to_string(result) + ", curl code " +
                   std::to_string(info.curlCode) + " (" + info.errorText + "), body \"" +
                   reply.body + "\"";
    return reply;
}

Reply Request(const CApiParam& param, const std::string& base) {
    char* body = nullptr;
    int length = 0;
    const int result = SyncRequest(SP7_V3_DEVICES_INFO, param, &body, base.c_str(), &length);
    return Finish(result, body, length);
}

// The plain GET of an upload (method class 0): the upload's own keys.
Reply UploadGet(const CApiParam& param, const std::string& base) {
    char* body = nullptr;
    int length = 0;
    const int result = SyncUpload(SP7_V3_DEVICES_INFO, param, &body, base.c_str(), &length, "",
                                  nullptr, nullptr, 0);
    return Finish(result, body, length);
}

CApiParam With(const char* key, const char* value) {
    CApiParam param;
    param.AddParam(key, value);
    return param;
}

void PrintTrace(const char* line, int length, void*) {
    std::fprintf(stderr, "trace: %.*s\n", length, line);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: NetworkHost manual|ports|none PROXY_PORT DIRECT_PORT\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (std::getenv("NETWORK_HOST_TRACE") != nullptr) {
        SetTraceCallBack(PrintTrace, nullptr);
    }
    const std::string direct = std::string("http://localhost:") + argv[3] + "/";
    const std::string directByAddress = std::string("http://127.0.0.1:") + argv[3] + "/";
    const std::string viaProxy = "target http://target.invalid/v3/devices/info";
    const std::string reachedDirectly = "target /v3/devices/info";

    if (mode == "manual") {
        Reply proxied = Request(With("httpproxy", "system"), "http://target.invalid/");
        Check(proxied.result == RC_OK && proxied.body == viaProxy,
              "a request with \"system\" did not go through the manual proxy: " + proxied.detail);
        proxied = UploadGet(With("uploadhttpproxy", "system"), "http://target.invalid/");
        Check(proxied.result == 0 && proxied.body == viaProxy,
              "an upload's GET with \"system\" did not go through the proxy: " + proxied.detail);
        // "httpproxy" takes no part in uploads: the name is nobody's to resolve.
        proxied = UploadGet(With("httpproxy", "system"), "http://target.invalid/");
        Check(proxied.result == 6, "an upload took \"httpproxy\": " + proxied.detail);
        for (const std::string& base : {direct, directByAddress}) {
            const Reply bypassed = Request(With("httpproxy", "system"), base);
            Check(bypassed.result == RC_OK && bypassed.body == reachedDirectly,
                  base + " is on the bypass list but went elsewhere: " + bypassed.detail);
        }
    } else if (mode == "ports") {
        // Bypass entries naming a port ("host:port", "scheme://host:port") match that port only.
        for (const std::string& base : {direct, directByAddress}) {
            const Reply bypassed = Request(With("httpproxy", "system"), base);
            Check(bypassed.result == RC_OK && bypassed.body == reachedDirectly,
                  base + " is on the bypass list with its port but went elsewhere: " +
                      bypassed.detail);
        }
        const std::string otherPort = std::string("http://localhost:") + argv[2] + "/";
        const Reply proxied = Request(With("httpproxy", "system"), otherPort);
        Check(proxied.result == RC_OK &&
                  proxied.body ==
                      "target " + otherPort.substr(0, otherPort.size() - 1) + "/v3/devices/info",
              otherPort +
                  " is on the bypass list with another port only, yet did not go "
                  "through the proxy: " +
                  proxied.detail);
    } else {
        // No proxy in the settings: direct, though the environment names a proxy.
        const Reply system = Request(With("httpproxy", "system"), direct);
        Check(system.result == RC_OK && system.body == reachedDirectly,
              "\"system\" without a proxy in the settings did not go direct: " + system.detail);
        const Reply environment = Request(CApiParam(), direct);
        Check(environment.result == RC_OK && environment.body.find("target http://localhost:") == 0,
              "without \"httpproxy\" libcurl did not take the environment's proxy: " +
                  environment.detail);
        // Compressed replies: the Windows build's libcurl decodes gzip and deflate (zlib).
        for (const char* coding : {"gzip/", "deflate/"}) {
            CApiParam param;
            param.AddParam("compressed", "1");
            param.AddParam("pathparam", (std::string("/") + coding).c_str());
            const Reply reply = Request(param, direct);
            Check(reply.result == RC_OK && reply.body == "compressed reply",
                  std::string("a compressed ") + coding + " reply arrived as " + reply.detail);
        }
    }
    if (g_failures == 0) {
        std::printf("network host: ok\n");
    }
    return g_failures == 0 ? 0 : 1;
}
