// A Windows host on the C++ interface of DataAccess.dll, run under Wine against services on
// loopback: one request of every method class, a form post and an upload of a binary file named
// by a Windows path, progress, an upload of a sparse file past 2 GiB stopped by StopUploads,
// HTTPS with "capath" and with a wrong CA, a name resolved through "domainip", the call details,
// the trace hook, and the interface of 1.2: response heads, cancelling by tag, a call's bound.
// Usage: WindowsHost HTTP_URL HTTPS_URL CA_FILE WRONG_CA_FILE BINARY_FILE BINARY_SHA256
//                    DNS_SERVER SLOW_URL
// (HTTPS_URL names the host "localhost"; the files are Unix paths, passed on as Z:\ paths).
// Prints "windows host: ok" and exits 0 when every answer is as expected.
#include <DataAccess/DataAccess.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

int g_failures = 0;

void Check(bool condition, const std::string& what) {
    if (!condition) {
        std::fprintf(stderr, "windows host: %s\n", what.c_str());
        ++g_failures;
    }
}

struct Reply {
    RESULTCODE result = RC_INVALID_ARG;
    std::string body;
    DataAccessCallInfo info{};
};

Reply Finish(RESULTCODE result, char* body, int length) {
    Reply reply;
    reply.result = result;
    if (body != nullptr) {
        reply.body.assign(body, length > 0 ? static_cast<std::size_t>(length) : 0);
        ReleaseData(body);
    }
    reply.info.size = sizeof reply.info;
    GetLastCallInfo(&reply.info);
    return reply;
}

Reply Request(SP7_ACCESS_ACTION action, const CApiParam& param, const std::string& base) {
    char* body = nullptr;
    int length = 0;
    const RESULTCODE result = SyncRequest(action, param, &body, base.c_str(), &length);
    return Finish(result, body, length);
}

bool Says(const Reply& reply, const std::string& text) {
    return reply.body.find(text) != std::string::npos;
}

// The Wine drive that maps the Unix root: Z:\dir\file for /dir/file.
std::string WindowsPath(std::string path) {
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return "Z:" + path;
}

std::string Percent(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// One action of each method class, and the request line it must make.
void MethodClasses(const std::string& base) {
    struct Case {
        SP7_ACCESS_ACTION action;
        const char* method;
        const char* path;
    };
    const Case cases[] = {
        {SP7_V3_DEVICES_INFO, "GET", "/v3/devices/info"},
        {SP7_API_USER_LOGIN, "POST", "/api/user/login"},
        {static_cast<SP7_ACCESS_ACTION>(51), "PUT", "/v3/devices/"},
        {static_cast<SP7_ACCESS_ACTION>(93), "DELETE", "/v3/terminals/nologin"},
        {static_cast<SP7_ACCESS_ACTION>(113), "PUT", "/v3/varloPro/group/info"},
        {static_cast<SP7_ACCESS_ACTION>(90), "DELETE", "/v3/users/logout/v2"},
    };
    for (const Case& c : cases) {
        CApiParam param;
        param.AddParam("url", "a=1&b=2");
        const Reply reply = Request(c.action, param, base);
        const std::string name = "action " + std::to_string(c.action);
        Check(reply.result == RC_OK, name + " failed");
        Check(Says(reply, std::string("\"method\": \"") + c.method + "\""),
              name + ": not " + c.method);
        Check(Says(reply, std::string("\"path\": \"") + c.path + "\""), name + ": wrong path");
        Check(reply.info.curlCode == 0 && reply.info.httpStatus == 200 &&
                  reply.info.errorText[0] == '\0' && reply.info.totalMicros > 0,
              name + ": wrong call details");
    }
}

// The file's part as the service describes it: its own name, length and digest.
bool HasFilePart(const Reply& reply, const char* fileName, long long length,
                 const std::string& sha256) {
    return Says(reply, std::string("\"fileName\": \"") + fileName + "\"") &&
           Says(reply, "\"length\": " + std::to_string(length)) &&
           Says(reply, "\"sha256\": \"" + sha256 + "\"");
}

struct Progress {
    int reports = 0;
    int last = 0;
    bool wentBack = false;
};

void OnProgress(int, int sent, void* userData) {
    auto* progress = static_cast<Progress*>(userData);
    progress->wentBack |= sent < progress->last;
    progress->last = sent;
    ++progress->reports;
}

void BinaryFile(const std::string& base, const std::string& file, const std::string& sha256) {
    FILE* opened = std::fopen(file.c_str(), "rb");
    Check(opened != nullptr, "cannot open " + file);
    long long size = 0;
    if (opened != nullptr) {
        std::fseek(opened, 0, SEEK_END);
        size = std::ftell(opened);
        std::fclose(opened);
    }
    const std::string windowsPath = WindowsPath(file);
    const char* name = std::strrchr(file.c_str(), '/') + 1;

    Progress progress;
    char* body = nullptr;
    int length = 0;
    const RESULTCODE result =
        SyncUpload(SP7_V3_VARLOPRO_FILE_UPLOAD, CApiParam(), &body, base.c_str(), &length,
                   windowsPath.c_str(), OnProgress, &progress, 0);
    const Reply upload = Finish(result, body, length);
    Check(upload.result == RC_OK, "binary upload failed: " + std::string(upload.info.errorText));
    Check(HasFilePart(upload, name, size, sha256),
          "the uploaded file did not arrive unchanged under its own name: " + upload.body);
    Check(progress.reports > 0 && progress.last > size && !progress.wentBack,
          "progress did not count the whole body upwards");

    CApiParam form;
    form.AddParam("url", ("channel=1&filePath=" + Percent(windowsPath) + "&name=gate").c_str());
    const Reply post = Request(SP7_API_DEVICE_PRESET_SET, form, base);
    Check(post.result == RC_OK, "form post failed");
    Check(HasFilePart(post, name, size, sha256),
          "the form's file part did not arrive unchanged under its own name: " + post.body);
    Check(Says(post, "\"text\": \"gate\""), "form post without its text part");
}

void Https(const std::string& base, const std::string& ca, const std::string& wrongCa) {
    CApiParam trusted;
    trusted.AddParam("capath", WindowsPath(ca).c_str());
    const Reply ok = Request(SP7_V3_DEVICES_INFO, trusted, base);
    Check(ok.result == RC_OK && Says(ok, "\"tls\": true"),
          "HTTPS with the service's CA failed: " + std::string(ok.info.errorText));
    Check(ok.info.tlsMicros > 0, "no TLS time in the call details");

    CApiParam wrong;
    wrong.AddParam("capath", WindowsPath(wrongCa).c_str());
    const Reply refused = Request(SP7_V3_DEVICES_INFO, wrong, base);
    Check(refused.result == RC_CERT_ERROR,
          "a certificate of another CA was not refused with RC_CERT_ERROR: result " +
              std::to_string(refused.result) + ", curl " + std::to_string(refused.info.curlCode));
    Check(refused.info.curlCode == 60 && refused.info.errorText[0] != '\0',
          "the call details do not tell the refused certificate");
}

struct Trace {
    std::vector<std::string> lines;
};

void OnTrace(const char* line, int length, void* userData) {
    static_cast<Trace*>(userData)->lines.emplace_back(line, static_cast<std::size_t>(length));
}

void TraceHook(const std::string& base) {
    Trace trace;
    Check(SetTraceCallBack(OnTrace, &trace) == RC_OK, "SetTraceCallBack failed");
    CApiParam param;
    param.AddParam("header", "Authorization: secret-token");
    const Reply reply = Request(SP7_V3_DEVICES_INFO, param, base);
    SetTraceCallBack(nullptr, nullptr);
    Check(reply.result == RC_OK, "traced request failed");
    bool requestLine = false;
    bool secretShown = false;
    for (const std::string& line : trace.lines) {
        requestLine |= line.find("GET /v3/devices/info") != std::string::npos;
        secretShown |= line.find("secret-token") != std::string::npos;
    }
    Check(requestLine, "the trace hook did not see the request line");
    Check(!secretShown, "the trace hook saw a credential");
    const std::size_t seen = trace.lines.size();
    Request(SP7_V3_DEVICES_INFO, param, base);
    Check(trace.lines.size() == seen, "the hook was called after it was removed");
}

// A name only the given DNS server knows: c-ares's look-up over Winsock.
void DomainIp(const std::string& httpBase, const std::string& dnsServer) {
    const std::string port = httpBase.substr(httpBase.rfind(':'));
    CApiParam param;
    param.AddParam("domainip", dnsServer.c_str());
    const Reply reply = Request(SP7_V3_DEVICES_INFO, param, "http://camera.test" + port);
    Check(reply.result == RC_OK && Says(reply, "\"path\": \"/v3/devices/info\"") &&
              Says(reply, "\"value\": \"camera.test" + port.substr(0, port.size() - 1) + "\""),
          "a request to a name of the DNS server failed: " + std::string(reply.info.errorText));
    Check(reply.info.nameLookupMicros > 0, "no look-up time in the call details");

    const Reply missing = Request(SP7_V3_DEVICES_INFO, param, "http://missing.test" + port);
    Check(missing.result == RC_REQUEST_FAILED && missing.info.curlCode == 6 &&
              std::strstr(missing.info.errorText, "NXDOMAIN") != nullptr,
          "a name the DNS server does not know was not a failed look-up: curl " +
              std::to_string(missing.info.curlCode) + ", " + missing.info.errorText);
}

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The heads of responses; a call on a service that answers after 10 s, cancelled by its tag
// from another thread, and one ended by its own bound.
void Interface12(const std::string& base, const std::string& slow) {
    Request(SP7_V3_DEVICES_INFO, CApiParam(), base);
    char* head = nullptr;
    int length = 0;
    Check(GetLastResponseHeaders(&head, &length) == RC_OK && head != nullptr &&
              std::strncmp(head, "HTTP/1.1 200", 12) == 0 && head[length] == '\0',
          "GetLastResponseHeaders did not hand out the head");
    ReleaseData(head);

    CApiParam tagged;
    tagged.AddParam("calltag", "camera-1");
    Reply cancelled;
    const auto start = Clock::now();
    std::thread caller([&] { cancelled = Request(SP7_V3_DEVICES_INFO, tagged, slow); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Check(CancelCalls("camera-1") == RC_OK, "CancelCalls failed");
    caller.join();
    Check(cancelled.result == RC_REQUEST_FAILED && cancelled.info.curlCode == 42,
          "a cancelled call did not end with curl code 42: " +
              std::to_string(cancelled.info.curlCode));
    Check(SecondsSince(start) < 5, "the cancelled call was not ended early");

    CApiParam bounded;
    bounded.AddParam("timeoutMs", "300");
    const auto boundStart = Clock::now();
    const Reply timedOut = Request(SP7_V3_DEVICES_INFO, bounded, slow);
    Check(timedOut.result == RC_REQUEST_FAILED && timedOut.info.curlCode == 28 &&
              SecondsSince(boundStart) < 5,
          "a call past its timeoutMs did not end as a time-out: curl " +
              std::to_string(timedOut.info.curlCode));
}

void OnProgressStop(int, int, void* userData) {
    ++static_cast<Progress*>(userData)->reports;
    StopUploads(); // ends this upload at its next progress report
}

// A file of more than 2 GiB, sparse: its size must be read as 64 bits for the request to
// announce it. The upload is stopped before much of it is sent.
void LargeSparseUpload(const std::string& base, const std::string& scratch) {
    const std::string path = WindowsPath(scratch + "/sparse.bin");
    const long long size = (2LL << 30) + 4096;
    int fd = -1;
    if (_sopen_s(&fd, path.c_str(), _O_CREAT | _O_TRUNC | _O_RDWR | _O_BINARY, _SH_DENYNO,
                 _S_IREAD | _S_IWRITE) != 0 ||
        _chsize_s(fd, size) != 0) {
        Check(false, "cannot make the sparse file " + path);
        return;
    }
    _close(fd);

    Trace trace;
    SetTraceCallBack(OnTrace, &trace);
    Progress progress;
    char* body = nullptr;
    int length = 0;
    const RESULTCODE result =
        SyncUpload(SP7_V3_VARLOPRO_FILE_UPLOAD, CApiParam(), &body, base.c_str(), &length,
                   path.c_str(), OnProgressStop, &progress, 0);
    const Reply stopped = Finish(result, body, length);
    SetTraceCallBack(nullptr, nullptr);
    Check(stopped.result == 42 && stopped.info.curlCode == 42 && progress.reports >= 1,
          "the sparse upload was not stopped by StopUploads: result " +
              std::to_string(stopped.result));
    long long announced = -1;
    for (const std::string& line : trace.lines) {
        if (line.rfind("> Content-Length: ", 0) == 0) {
            announced = std::stoll(line.substr(18));
        }
    }
    Check(announced > size && announced < size + 1024, "the upload did not announce the file's " +
                                                           std::to_string(size) +
                                                           " bytes: " + std::to_string(announced));
    std::remove(path.c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 9) {
        std::fprintf(stderr, "usage: WindowsHost HTTP_URL HTTPS_URL CA_FILE WRONG_CA_FILE "
                             "BINARY_FILE BINARY_SHA256 DNS_SERVER SLOW_URL\n");
        return 2;
    }
    Check(std::string(GetVersionText()).find(" OpenSSL/3.") != std::string::npos,
          std::string("not an OpenSSL 3 build: ") + GetVersionText());
    MethodClasses(argv[1]);
    BinaryFile(argv[1], argv[5], argv[6]);
    Https(argv[2], argv[3], argv[4]);
    DomainIp(argv[1], argv[7]);
    Interface12(argv[1], argv[8]);
    TraceHook(argv[1]);
    const std::string binary = argv[5];
    LargeSparseUpload(argv[1], binary.substr(0, binary.rfind('/')));
    if (g_failures == 0) {
        std::printf("windows host: ok\n");
    }
    return g_failures == 0 ? 0 : 1;
}
