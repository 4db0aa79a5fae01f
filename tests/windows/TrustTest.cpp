// The trust of HTTPS calls from a Windows host, under Wine against services on loopback, each
// with its own private CA that no system trusts: the system's ROOT list without "capath" (an
// unknown CA and another name refused; a CA added to the list accepted, also by a process that
// read the list before), the host's bundle with "capath" and "uploadcapath" (certificates for
// an IP address and for a name, another CA refused, a rewrite within the same second noticed),
// and a planted OpenSSL configuration that changes nothing.
// The services come from the environment (with_trust_services.sh): TRUST_A_PORT and TRUST_A_CA,
// TRUST_B_PORT and TRUST_B_CA, TRUST_DNS (a server answering every name with 127.0.0.1),
// TRUST_SCRATCH (a folder), TRUST_ADD_ROOT (AddRoot.exe) and TRUST_PLANTED (the planted
// configuration); paths as Unix paths.
#include "host/HostCalls.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using hosttest::LastCall;
using hosttest::Params;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    EXPECT_NE(value, nullptr) << name << " is not set";
    return value != nullptr ? value : "";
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

std::string ReadText(const std::string& path) {
    std::ifstream file(WindowsPath(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Service A (its CA is the one added to the ROOT list), by name and by address, and service B.
std::string ByName(const char* portVariable) {
    return "https://localhost:" + Env(portVariable) + "/";
}
std::string ByAddress(const char* portVariable) {
    return "https://127.0.0.1:" + Env(portVariable) + "/";
}

struct Call {
    bool upload = false; // an upload's result is libcurl's code
    int rc = -1;
    long curlCode = -1;
    long status = -1;
    std::string error;
    bool tls = false;
};

Call Finish(const hosttest::Outcome& outcome, bool upload) {
    const DataAccessCallInfo info = LastCall();
    return Call{upload,         outcome.rc,
                info.curlCode,  info.httpStatus,
                info.errorText, outcome.body.find("\"tls\": true") != std::string::npos};
}

Call Get(const std::string& base, const CApiParam& params = CApiParam()) {
    return Finish(hosttest::Request(SP7_V3_DEVICES_INFO, params, base), false);
}

Call Upload(const std::string& base, const CApiParam& params) {
    static const std::string file = [] {
        const std::string path = Env("TRUST_SCRATCH") + "/clip.bin";
        std::ofstream(WindowsPath(path), std::ios::binary) << std::string(4096, 'c');
        return WindowsPath(path);
    }();
    return Finish(hosttest::Upload(SP7_V3_VARLOPRO_FILE_UPLOAD, params, base, file.c_str()), true);
}

void ExpectAccepted(const Call& call, const std::string& what) {
    EXPECT_EQ(call.rc, RC_OK) << what << ": " << call.error;
    EXPECT_EQ(call.status, 200) << what;
    EXPECT_TRUE(call.tls) << what;
}

void ExpectRefused(const Call& call, const std::string& what) {
    EXPECT_EQ(call.rc, call.upload ? 60 : RC_CERT_ERROR) << what << ": " << call.error;
    EXPECT_EQ(call.curlCode, 60) << what << ": " << call.error;
    EXPECT_NE(call.error, "") << what;
}

// Runs AddRoot.exe to add service A's CA to the ROOT list, as another program would.
void AddRootOfA() {
    std::string command = "\"" + WindowsPath(Env("TRUST_ADD_ROOT")) + "\" add \"" +
                          WindowsPath(Env("TRUST_A_CA")) + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process))
        << command;
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ASSERT_EQ(status, 0u) << command;
}

// A name the certificate of service A does not hold, resolved to 127.0.0.1.
Call OtherNameOfA() {
    return Get("https://other.test:" + Env("TRUST_A_PORT") + "/",
               Params({{"domainip", Env("TRUST_DNS").c_str()}}));
}

// Run first, before service A's CA is in the ROOT list: the list read by this process's first
// call does not hold it, and it is added while the process runs.
TEST(SystemRoots, AnUnknownCaIsRefusedAndOnceAddedAcceptedByTheProcessThatReadTheListBefore) {
    ExpectRefused(Get(ByName("TRUST_A_PORT")), "service A's unknown CA");
    ExpectRefused(Get(ByAddress("TRUST_B_PORT")), "service B's unknown CA");
    AddRootOfA();
    ExpectAccepted(Get(ByName("TRUST_A_PORT")), "service A, its CA added to the ROOT list");
    ExpectAccepted(Get(ByAddress("TRUST_A_PORT")), "service A by its address");
    ExpectRefused(OtherNameOfA(), "service A under a name its certificate does not hold");
    ExpectRefused(Get(ByName("TRUST_B_PORT")), "service B, its CA still unknown");
}

// Run in a process of its own after the one above.
TEST(SystemRoots, ARootAddedBeforeIsAcceptedAndAnotherNameRefused) {
    ExpectAccepted(Get(ByName("TRUST_A_PORT")), "service A, its CA in the ROOT list");
    ExpectRefused(OtherNameOfA(), "service A under a name its certificate does not hold");
    ExpectRefused(Get(ByName("TRUST_B_PORT")), "service B's unknown CA");
}

TEST(OwnBundle, IsTheOnlyTrustForAddressAndNameCertificates) {
    const std::string caA = WindowsPath(Env("TRUST_A_CA"));
    const std::string caB = WindowsPath(Env("TRUST_B_CA"));
    struct Case {
        std::string base;
        const std::string* bundle;
        bool accepted;
    };
    const Case cases[] = {
        {ByAddress("TRUST_A_PORT"), &caA, true},  {ByName("TRUST_A_PORT"), &caA, true},
        {ByAddress("TRUST_B_PORT"), &caB, true},  {ByName("TRUST_A_PORT"), &caB, false},
        {ByAddress("TRUST_A_PORT"), &caB, false}, {ByName("TRUST_B_PORT"), &caA, false},
    };
    for (const Case& c : cases) {
        const std::string what = c.base + " with " + *c.bundle;
        for (const char* key : {"capath", "uploadcapath"}) {
            const CApiParam params = Params({{key, c.bundle->c_str()}});
            const Call call = key[0] == 'c' ? Get(c.base, params) : Upload(c.base, params);
            c.accepted ? ExpectAccepted(call, what + " as " + key)
                       : ExpectRefused(call, what + " as " + key);
        }
    }
}

// Replaces the file's bytes in place: the same file, only its contents and times change.
bool Rewrite(const std::string& path, const std::string& text) {
    int fd = -1;
    if (_sopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _SH_DENYNO,
                 _S_IREAD | _S_IWRITE) != 0) {
        return false;
    }
    const bool written = _write(fd, text.data(), static_cast<unsigned>(text.size())) ==
                         static_cast<int>(text.size());
    return _close(fd) == 0 && written;
}

// The whole second of the file's last write.
long long WriteSecond(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        return -1;
    }
    const unsigned long long ticks =
        (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
        data.ftLastWriteTime.dwLowDateTime;
    return static_cast<long long>(ticks / 10000000);
}

// A bundle of service A's CA and one of service B's, of one size: the shorter padded with a
// comment line, so that neither the size nor the whole second of the times tells them apart.
void SameSizedBundles(std::string& trustsA, std::string& trustsB) {
    trustsA = ReadText(Env("TRUST_A_CA"));
    trustsB = ReadText(Env("TRUST_B_CA"));
    std::string& shorter = trustsA.size() < trustsB.size() ? trustsA : trustsB;
    const std::size_t longer = std::max(trustsA.size(), trustsB.size());
    shorter += std::string(longer - shorter.size() + 7, '#') + "\n";
    std::string& other = &shorter == &trustsA ? trustsB : trustsA;
    other += std::string(7, '#') + "\n";
    ASSERT_EQ(trustsA.size(), trustsB.size());
}

// A bundle trusting service A, rewritten within the same second to trust service B alone: the
// next new connections, to A under its address and to B, are verified against B's CA. (A kept
// connection, verified before, keeps riding.) Tried again, with a fresh file, when a second
// boundary fell between the writes.
void RewriteWithinTheSecond(const char* key, Call (*call)(const std::string&, const CApiParam&)) {
    std::string trustsA;
    std::string trustsB;
    SameSizedBundles(trustsA, trustsB);
    bool sameSecond = false;
    for (int attempt = 0; attempt < 5 && !sameSecond; ++attempt) {
        const std::string bundle =
            WindowsPath(Env("TRUST_SCRATCH") + "/" + key + "-" + std::to_string(attempt) + ".pem");
        const CApiParam params = Params({{key, bundle.c_str()}});
        ASSERT_TRUE(Rewrite(bundle, trustsA));
        ExpectAccepted(call(ByName("TRUST_A_PORT"), params), std::string(key) + " trusting A");
        const long long before = WriteSecond(bundle);
        ASSERT_TRUE(Rewrite(bundle, trustsB));
        sameSecond = WriteSecond(bundle) == before;
        if (sameSecond) {
            ExpectRefused(call(ByAddress("TRUST_A_PORT"), params),
                          std::string(key) + " rewritten to trust B, a new connection to A");
            ExpectAccepted(call(ByName("TRUST_B_PORT"), params),
                           std::string(key) + " rewritten to trust B, a new connection to B");
        }
    }
    EXPECT_TRUE(sameSecond) << "no attempt rewrote the bundle within one second";
}

TEST(OwnBundle, ABundleRewrittenWithinTheSameSecondIsNoticed) {
    RewriteWithinTheSecond("capath", Get);
}

TEST(OwnBundle, AnUploadBundleRewrittenWithinTheSameSecondIsNoticed) {
    RewriteWithinTheSecond("uploadcapath", Upload);
}

// Run in a process whose OPENSSL_CONF names a configuration (TRUST_PLANTED) that puts OpenSSL's
// provider of no algorithms in place of the default one: were it loaded, no HTTPS call would
// succeed.
TEST(PlantedConfiguration, ChangesNothing) {
    const std::string planted = Env("TRUST_PLANTED");
    ASSERT_EQ(Env("OPENSSL_CONF"), WindowsPath(planted));
    ASSERT_NE(ReadText(planted).find("null = planted_null\n"), std::string::npos);
    ExpectAccepted(
        Get(ByName("TRUST_A_PORT"), Params({{"capath", WindowsPath(Env("TRUST_A_CA")).c_str()}})),
        "service A with its CA as capath");
    ExpectAccepted(Get(ByName("TRUST_A_PORT")), "service A, its CA in the ROOT list");
}

} // namespace
