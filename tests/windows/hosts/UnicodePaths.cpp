// A host that names files with letters beyond ASCII, built twice and run under Wine:
// - utf8: with an application manifest that sets the UTF-8 active code page, it passes UTF-8
//   paths to SyncUpload and in a form's "filePath=" value; each file arrives byte for byte under
//   its own name;
// - ansi: without that manifest, a path is read in the ANSI code page: a name of that code page
//   arrives, a UTF-8 path names no file (26), and a name beyond the code page has no narrow form.
// Usage: unicode_host utf8|ansi BASE_URL SCRATCH_DIR SHA256 (SCRATCH_DIR a Unix path holding
// the files of with_named_files.sh, whose bytes have that SHA-256).
// Prints "unicode host: ok" and exits 0 when every answer is as expected.
#include <DataAccess/DataAccess.h>

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace {

int g_failures = 0;

void Check(bool condition, const std::string& what) {
    if (!condition) {
        std::fprintf(stderr, "unicode host: %s\n", what.c_str());
        ++g_failures;
    }
}

// "张三-Ünïcødé.bin" in UTF-8, and the same as UTF-16.
const char kUtf8Name[] = "\xe5\xbc\xa0\xe4\xb8\x89-\xc3\x9cn\xc3\xaf"
                         "c\xc3\xb8"
                         "d\xc3\xa9.bin";
const wchar_t kWideName[] = L"\u5f20\u4e09-\u00dcn\u00efc\u00f8d\u00e9.bin";
// "café.bin", a name most ANSI code pages can write.
const wchar_t kWideAnsiName[] = L"caf\u00e9.bin";

// The Wine drive that maps the Unix root: Z:\dir\ for /dir.
std::string WindowsFolder(std::string path) {
    for (char& c : path) {
        c = c == '/' ? '\\' : c;
    }
    return "Z:" + path + "\\";
}

std::string Percent(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", c);
        out += c < 0x80 && (std::isalnum(c) != 0 || c == '.' || c == '-') ? std::string(1, c)
                                                                          : escaped;
    }
    return out;
}

// The name in the ANSI code page; false when the code page cannot write it.
bool AnsiForm(const wchar_t* name, std::string& out) {
    char text[MAX_PATH];
    BOOL lossy = FALSE;
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name, -1, text,
                                           sizeof text, nullptr, &lossy);
    out = length > 0 ? text : "";
    return length > 0 && !lossy;
}

struct Reply {
    RESULTCODE result;
    std::string body;
};

Reply Upload(const std::string& base, const std::string& path) {
    char* body = nullptr;
    int length = 0;
    const CApiParam none;
    const RESULTCODE rc = SyncUpload(SP7_V3_VARLOPRO_FILE_UPLOAD, none, &body, base.c_str(),
                                     &length, path.c_str(), nullptr, nullptr, 0);
    Reply reply{rc, body != nullptr ? std::string(body, static_cast<std::size_t>(length)) : ""};
    ReleaseData(body);
    return reply;
}

Reply FormPost(const std::string& base, const std::string& path) {
    CApiParam param;
    param.AddParam("url", ("channel=1&filePath=" + Percent(path) + "&name=gate").c_str());
    char* body = nullptr;
    int length = 0;
    const RESULTCODE rc =
        SyncRequest(SP7_API_DEVICE_PRESET_SET, param, &body, base.c_str(), &length);
    Reply reply{rc, body != nullptr ? std::string(body, static_cast<std::size_t>(length)) : ""};
    ReleaseData(body);
    return reply;
}

bool Arrived(const Reply& reply, const std::string& fileName, const std::string& sha) {
    return reply.result == RC_OK &&
           reply.body.find("\"fileName\": \"" + fileName + "\"") != std::string::npos &&
           reply.body.find("\"sha256\": \"" + sha + "\"") != std::string::npos;
}

void Utf8Host(const std::string& base, const std::string& folder, const std::string& sha) {
    Check(GetACP() == CP_UTF8,
          "the manifest's UTF-8 code page is not in effect: ACP " + std::to_string(GetACP()));
    const std::string path = folder + kUtf8Name;
    const Reply uploaded = Upload(base, path);
    Check(Arrived(uploaded, kUtf8Name, sha),
          "the upload of a UTF-8 path: " + std::to_string(uploaded.result) + " " + uploaded.body);
    const Reply posted = FormPost(base, path);
    Check(Arrived(posted, kUtf8Name, sha),
          "the form post of a UTF-8 path: " + std::to_string(posted.result) + " " + posted.body);
    std::string same;
    Check(AnsiForm(kWideName, same) && same == kUtf8Name, "the ANSI form is not UTF-8");
}

void AnsiHost(const std::string& base, const std::string& folder, const std::string& sha) {
    Check(GetACP() != CP_UTF8, "a host without the manifest has the UTF-8 code page");
    std::string ansiName;
    Check(AnsiForm(kWideAnsiName, ansiName),
          "the ANSI code page " + std::to_string(GetACP()) + " cannot write " + "caf\xc3\xa9.bin");
    // The part's name is sent as the path's bytes: the service shows the code page's byte é
    // as U+FFFD, what is not UTF-8 becomes.
    const Reply uploaded = Upload(base, folder + ansiName);
    Check(Arrived(uploaded, "caf\xef\xbf\xbd.bin", sha),
          "the upload of an ANSI path: " + std::to_string(uploaded.result) + " " + uploaded.body);
    const Reply posted = FormPost(base, folder + ansiName);
    Check(Arrived(posted, "caf\xef\xbf\xbd.bin", sha),
          "the form post of an ANSI path: " + std::to_string(posted.result));

    const Reply utf8 = Upload(base, folder + kUtf8Name);
    Check(utf8.result == 26, "a UTF-8 path without the manifest gave " +
                                 std::to_string(utf8.result) + ", not 26 (no such file)");
    std::string none;
    Check(!AnsiForm(kWideName, none), "the ANSI code page writes every letter of the name");
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 5 ? argv[1] : "";
    if (mode != "utf8" && mode != "ansi") {
        std::fprintf(stderr, "usage: unicode_host utf8|ansi BASE_URL SCRATCH_DIR SHA256\n");
        return 2;
    }
    const std::string folder = WindowsFolder(argv[3]);
    if (mode == "utf8") {
        Utf8Host(argv[2], folder, argv[4]);
    } else {
        AnsiHost(argv[2], folder, argv[4]);
    }
    if (g_failures == 0) {
        std::printf("unicode host: ok\n");
    }
    return g_failures == 0 ? 0 : 1;
}
