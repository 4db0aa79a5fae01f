// One kind of call with the Nth allocation of the calling thread failing, for a sample of N:
//
//   oom_host warm|cold KIND BASE_URL CAPATH FILE STRIDE|sSAMPLES OFFSET
//
// warm: in this process, every N after a first call that left a kept connection, each armed call
//       followed by one unarmed call that warms the pool again;
// cold: each N in a child forked before the library's first call, so that the library's, libcurl's
//       and OpenSSL's start-up are part of the call.
// N runs OFFSET+1, OFFSET+1+STRIDE, ... until a call makes fewer allocations than N ("s40": the
// stride that gives about 40 calls, from the allocations of an unarmed call). Each call
// must succeed with the body of the first, unarmed call, or fail with its out-of-memory result
// (requests RC_REQUEST_FAILED, uploads 27) and an errorText that says so; no exception may leave
// the library. A line per fault goes to standard output, and "calls A failed B injected C" at
// the end; the exit status is 0 when nothing was wrong. CAPATH "-" is none.
#include "AllocationShim.h"

#include <DataAccess/DataAccess.h>
#include <DataAccess/dataaccess.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Kind {
    const char* name;
    int action;
    bool upload;
    bool cInterface;
};

// Every method class, a form post with a file, an upload, and a request through the C interface
// with its parameter set made inside the armed call.
constexpr Kind kKinds[] = {
    {"get", SP7_V3_DEVICES_INFO, false, false},
    {"post", SP7_API_USER_LOGIN, false, false},
    {"form", SP7_API_DEVICE_PRESET_SET, false, false},
    {"put", SP7_V3_DEVICES_51, false, false},
    {"delete", SP7_V3_TERMINALS_NOLOGIN, false, false},
    {"putbody", SP7_V3_VARLOPRO_GROUP_INFO_113, false, false},
    {"deletebody", SP7_V3_USERS_LOGOUT_V2, false, false},
    {"upload", SP7_V3_VARLOPRO_FILE_UPLOAD, true, false},
    {"c", SP7_API_USER_LOGIN, false, true},
};

struct Setup {
    const Kind* kind = nullptr;
    std::string base;
    std::string caPath;
    std::string file;
    std::string form; // the form text of the form post
};

struct Result {
    int rc = -1;
    std::string body;
    bool gotBuffer = false;
    std::string errorText;
    bool threw = false;
    bool notMade = false; // the C parameter set could not be made or filled (out of memory)
};

// The texts of every kind: a query or body, header lines, a content-type line, a form with a file.
void Fill(const Setup& setup, const char* (&texts)[8]) {
    const bool isForm = setup.kind->action == SP7_API_DEVICE_PRESET_SET;
    texts[0] = "url";
    texts[1] = isForm ? setup.form.c_str() : "deviceSerial=C123&channel=1";
    texts[2] = "header";
    texts[3] = "X-One: 1&X-Two: 2&Authorization: Bearer t0k3n";
    texts[4] = "contentType";
    texts[5] = "Content-Type: application/json";
    texts[6] = "capath";
    texts[7] = setup.caPath.c_str();
}

// What a call handed back, read once the call is disarmed: reading it allocates.
struct Raw {
    int rc = -1;
    char* body = nullptr;
    int length = -1;
    bool threw = false;
    bool notMade = false;
};

Result Collect(const Raw& raw) {
    Result result;
    result.rc = raw.rc;
    result.threw = raw.threw;
    result.notMade = raw.notMade;
    result.gotBuffer = raw.body != nullptr;
    if (raw.body != nullptr && raw.length >= 0) {
        result.body.assign(raw.body, static_cast<std::size_t>(raw.length));
    }
    ReleaseData(raw.body);
    DataAccessCallInfo info{};
    info.size = sizeof info;
    if (!raw.notMade && GetLastCallInfo(&info) == RC_OK) {
        result.errorText = info.errorText;
    }
    return result;
}

Raw CallC(const Setup& setup) {
    const char* texts[8];
    Fill(setup, texts);
    Raw result;
    dataaccess_params* params = dataaccess_params_new();
    if (params == nullptr) {
        result.notMade = true;
        return result;
    }
    for (int i = 0; i < 8; i += 2) {
        if (*texts[i + 1] != '\0' && dataaccess_params_add(params, texts[i], texts[i + 1]) != 0) {
            result.notMade = true;
        }
    }
    if (!result.notMade) {
        result.rc = dataaccess_request(setup.kind->action, params, setup.base.c_str(), &result.body,
                                       &result.length);
    }
    dataaccess_params_free(params);
    return result;
}

// The parameter set of the C++ kinds, made before the call is armed (its constructor and
// AddParam may throw std::bad_alloc, as documented).
const CApiParam& CppParams(const Setup& setup) {
    static CApiParam* param = nullptr;
    if (param == nullptr) {
        const char* texts[8];
        Fill(setup, texts);
        param = new CApiParam;
        for (int i = 0; i < 8; i += 2) {
            if (*texts[i + 1] != '\0' && !(setup.kind->upload && i == 6)) {
                param->AddParam(texts[i], texts[i + 1]);
            }
        }
        if (setup.kind->upload && !setup.caPath.empty()) {
            param->AddParam("uploadcapath", setup.caPath.c_str());
        }
    }
    return *param;
}

Raw CallRaw(const Setup& setup) {
    if (setup.kind->cInterface) {
        return CallC(setup);
    }
    const CApiParam& param = CppParams(setup);
    Raw raw;
    try {
        raw.rc = setup.kind->upload
                     ? SyncUpload(static_cast<SP7_ACCESS_ACTION>(setup.kind->action), param,
                                  &raw.body, setup.base.c_str(), &raw.length, setup.file.c_str(),
                                  nullptr, nullptr, 1)
                     : SyncRequest(static_cast<SP7_ACCESS_ACTION>(setup.kind->action), param,
                                   &raw.body, setup.base.c_str(), &raw.length);
    } catch (...) {
        raw.threw = true;
    }
    return raw;
}

Result CallOnce(const Setup& setup) {
    return Collect(CallRaw(setup));
}

bool SaysOutOfMemory(const std::string& text) {
    std::string lower;
    for (const char c : text) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower.find("out of memory") != std::string::npos;
}

// OpenSSL reports some failures of memory inside a TLS handshake, send or receive as failures of
// the handshake or the connection ("decode error", "internal error", SSL_ERROR_SYSCALL), and
// libcurl as its TLS codes: a failure then, never a certificate verdict nor a success.
bool IsTlsFailure(const Setup& setup, const Result& result) {
    if (setup.base.rfind("https:", 0) != 0) {
        return false;
    }
    const bool tlsCode = setup.kind->upload ? result.rc == 35 || result.rc == 55 || result.rc == 56
                                            : result.rc == RC_REQUEST_FAILED;
    return tlsCode && (result.errorText.find("SSL") != std::string::npos ||
                       result.errorText.find("ALPN") != std::string::npos);
}

// Empty when the call's outcome is one the rules allow; otherwise what was wrong.
std::string Fault(const Setup& setup, const Result& result, const std::string& expectedBody,
                  bool injected) {
    if (result.threw) {
        return "an exception left the library";
    }
    if (result.notMade) {
        return injected ? std::string() : "the parameter set could not be made";
    }
    const int success = 0;
    if (result.rc == success) {
        if (!result.gotBuffer || result.body != expectedBody) {
            return "success with another body: " + result.body.substr(0, 120);
        }
        return {};
    }
    if (!injected) {
        return "failed without a failed allocation: rc " + std::to_string(result.rc) + ", " +
               result.errorText;
    }
    const int outOfMemory = setup.kind->upload ? 27 : RC_REQUEST_FAILED;
    if (IsTlsFailure(setup, result)) {
        return {}; // OpenSSL's own words for the memory it lacked (see IsTlsFailure)
    }
    if (result.rc != outOfMemory || !SaysOutOfMemory(result.errorText)) {
        return "rc " + std::to_string(result.rc) + ", errorText \"" + result.errorText + "\"";
    }
    return {};
}

struct Tally {
    unsigned long calls = 0;
    unsigned long failed = 0;
    unsigned long injected = 0;
    unsigned long faults = 0;
};

// One armed call: its fault, if any, printed. False once the call made fewer allocations than N.
bool Armed(const Setup& setup, unsigned long n, const std::string& expectedBody, Tally& tally) {
    if (!setup.kind->cInterface) {
        CppParams(setup); // made before the call, unarmed
    }
    oomshim::Arm(n);
    const Raw raw = CallRaw(setup);
    oomshim::Disarm();
    const Result result = Collect(raw);
    const bool injected = oomshim::Injected();
    const std::string fault = Fault(setup, result, expectedBody, injected);
    ++tally.calls;
    tally.failed += result.rc != 0 || result.notMade;
    tally.injected += injected;
    if (!fault.empty()) {
        ++tally.faults;
        std::printf("fault %s N=%lu: %s\n", setup.kind->name, n, fault.c_str());
        std::fflush(stdout);
    }
    return injected;
}

// The stride that gives about `samples` calls over `allocations`.
unsigned long StrideFor(unsigned long samples, unsigned long allocations) {
    return samples == 0 || allocations <= samples ? 1 : allocations / samples;
}

int Warm(const Setup& setup, unsigned long stride, unsigned long samples, unsigned long offset) {
    const Result first = CallOnce(setup);
    if (first.rc != 0) {
        std::printf("fault %s: the first call failed: rc %d, %s\n", setup.kind->name, first.rc,
                    first.errorText.c_str());
        return 1;
    }
    if (samples != 0) {
        oomshim::Arm(0);
        const Raw counted = CallRaw(setup);
        const unsigned long allocations = oomshim::Disarm();
        Collect(counted);
        stride = StrideFor(samples, allocations);
    }
    offset %= stride;
    Tally tally;
    for (unsigned long n = offset + 1;; n += stride) {
        const bool reached = Armed(setup, n, first.body, tally);
        const Result again = CallOnce(setup); // warms the pool for the next N
        if (again.rc != 0 || again.body != first.body) {
            std::printf("fault %s N=%lu: the call after it failed: rc %d, %s\n", setup.kind->name,
                        n, again.rc, again.errorText.c_str());
            ++tally.faults;
        }
        if (!reached) {
            break;
        }
    }
    std::printf("calls %lu failed %lu injected %lu faults %lu\n", tally.calls, tally.failed,
                tally.injected, tally.faults);
    return tally.faults == 0 ? 0 : 1;
}

// Exit statuses of a cold child: 0 allowed and injected, 1 a fault, 2 allowed, nothing injected.
int ColdChild(const Setup& setup, unsigned long n, const std::string& expectedBody) {
    Tally tally;
    const bool reached = Armed(setup, n, expectedBody, tally);
    if (tally.faults != 0) {
        return 1;
    }
    // The next call of the process starts again what failed: it must succeed, unless a step
    // that OpenSSL runs once failed; OpenSSL keeps that failure for the process, and the call
    // fails as the start-up or a TLS failure (printed as "latched", not a fault).
    const Result next = CallOnce(setup);
    if (next.rc != 0 || next.body != expectedBody) {
        const bool startup = SaysOutOfMemory(next.errorText) &&
                             next.errorText.find("could not start") != std::string::npos;
        // Rarely (about 1 in 2,000 N of a cold HTTPS call) OpenSSL's kept state refuses the
        // next call's certificate: named too, as no crash nor false success.
        const bool refused = setup.base.rfind("https:", 0) == 0 &&
                             (next.rc == RC_CERT_ERROR || next.rc == 60) &&
                             next.errorText.find("SSL certificate problem") != std::string::npos;
        if (!startup && !refused && !IsTlsFailure(setup, next)) {
            std::printf("fault %s N=%lu: the next call failed: rc %d, %s\n", setup.kind->name, n,
                        next.rc, next.errorText.c_str());
            return 1;
        }
        std::printf("latched %s N=%lu: %s\n", setup.kind->name, n, next.errorText.c_str());
    }
    return reached ? 0 : 2;
}

int Cold(const Setup& setup, unsigned long stride, unsigned long samples, unsigned long offset) {
    // The body of an unarmed first call, from a child of its own.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return 1;
    }
    std::fflush(stdout);
    const pid_t reference = fork();
    if (reference == 0) {
        close(pipeFds[0]);
        if (!setup.kind->cInterface) {
            CppParams(setup);
        }
        oomshim::Arm(0);
        const Raw raw = CallRaw(setup);
        const unsigned long allocations = oomshim::Disarm();
        const Result first = Collect(raw);
        const std::string line =
            std::to_string(first.rc) + " " + std::to_string(allocations) + " " + first.body;
        if (write(pipeFds[1], line.data(), line.size()) < 0) {
            _exit(1);
        }
        close(pipeFds[1]);
        std::exit(0);
    }
    close(pipeFds[1]);
    std::string line;
    char chunk[4096];
    for (ssize_t got; (got = read(pipeFds[0], chunk, sizeof chunk)) > 0;) {
        line.append(chunk, static_cast<std::size_t>(got));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(reference, &status, 0);
    if (line.rfind("0 ", 0) != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("fault %s: the first call failed: %s\n", setup.kind->name, line.c_str());
        return 1;
    }
    const std::size_t countEnd = line.find(' ', 2);
    const unsigned long allocations = std::strtoul(line.c_str() + 2, nullptr, 10);
    const std::string expectedBody = line.substr(countEnd + 1);
    if (samples != 0) {
        stride = StrideFor(samples, allocations);
    }
    offset %= stride;
    std::printf("cold call: %lu allocations, stride %lu\n", allocations, stride);
    Tally tally;
    for (unsigned long n = offset + 1;; n += stride) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            std::exit(ColdChild(setup, n, expectedBody));
        }
        waitpid(child, &status, 0);
        ++tally.calls;
        if (WIFSIGNALED(status) || !WIFEXITED(status) || WEXITSTATUS(status) == 1 ||
            WEXITSTATUS(status) > 2) {
            ++tally.faults;
            std::printf("fault %s N=%lu: the child ended with %s %d\n", setup.kind->name, n,
                        WIFSIGNALED(status) ? "signal" : "status",
                        WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 2) {
            break;
        }
        tally.injected += WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::printf("calls %lu failed %lu injected %lu faults %lu\n", tally.calls, tally.failed,
                tally.injected, tally.faults);
    return tally.faults == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: oom_host warm|cold KIND BASE_URL CAPATH FILE STRIDE OFFSET\n");
        return 2;
    }
    Setup setup;
    for (const Kind& kind : kKinds) {
        if (std::strcmp(kind.name, argv[2]) == 0) {
            setup.kind = &kind;
        }
    }
    const bool sampled = argv[6][0] == 's';
    const unsigned long stride = sampled ? 1 : std::strtoul(argv[6], nullptr, 10);
    const unsigned long samples = sampled ? std::strtoul(argv[6] + 1, nullptr, 10) : 0;
    if (setup.kind == nullptr || stride == 0) {
        std::fprintf(stderr, "oom_host: unknown kind %s or stride 0\n", argv[2]);
        return 2;
    }
    setup.base = argv[3];
    setup.caPath = std::strcmp(argv[4], "-") == 0 ? "" : argv[4];
    setup.file = argv[5];
    setup.form = "name=cam%201&filePath=" + setup.file + "&note=x";
    const unsigned long offset = std::strtoul(argv[7], nullptr, 10);
    return std::strcmp(argv[1], "cold") == 0 ? Cold(setup, stride, samples, offset)
                                             : Warm(setup, stride, samples, offset);
}
