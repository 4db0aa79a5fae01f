// A host that uploads one file with SyncUpload (SP7_V3_VARLOPRO_FILE_UPLOAD) and nothing else,
// for whole-process figures: prints the result, the upload's time and the peak resident size.
//
//   bench_upload_driver BASE_URL FILE
//
// Output, one line: result=<code> bytes=<file size> seconds=<upload> peak_rss_kib=<n> reply=<body>
#include <DataAccess/DataAccess.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BASE_URL FILE\n", argv[0]);
        return 2;
    }
    const char* baseUrl = argv[1];
    const char* filePath = argv[2];
    struct stat st {};
    if (::stat(filePath, &st) != 0) {
        std::perror(filePath);
        return 2;
    }

    CApiParam param;
    char* reply = nullptr;
    int replyLength = 0;
    const auto start = std::chrono::steady_clock::now();
    const RESULTCODE rc = SyncUpload(SP7_V3_VARLOPRO_FILE_UPLOAD, param, &reply, baseUrl,
                                     &replyLength, filePath, nullptr, nullptr, 0);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // The reply is short text from the bench server; show at most one line of it.
    int shown = 0;
    while (shown < replyLength && shown < 200 && reply[shown] != '\n' && reply[shown] != '\0') {
        ++shown;
    }
    std::printf("result=%d bytes=%lld seconds=%.6f peak_rss_kib=%ld reply=%.*s\n",
                static_cast<int>(rc), static_cast<long long>(st.st_size), elapsed.count(),
                usage.ru_maxrss, shown, reply != nullptr ? reply : "");
    if (rc != RC_INVALID_ARG) {
        ReleaseData(reply);
    }
    return rc == RC_OK ? 0 : 1;
}
