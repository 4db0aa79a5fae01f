// Bounds a status poll, reads its response head, and cancels a long call from another thread.
//   cancel_example BASE_URL
#include <DataAccess/DataAccess.h>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    const char* base = argc > 1 ? argv[1] : "http://127.0.0.1:8080/";

    // A poll that may take 3 s in all, 1 s of it to connect (name lookup and TLS included).
    CApiParam poll;
    poll.AddParam("timeoutMs", "3000");
    poll.AddParam("connectTimeoutMs", "1000");
    char* body = nullptr;
    int length = 0;
    const RESULTCODE polled = SyncRequest(SP7_V3_DEVICES_STATUSINFO, poll, &body, base, &length);
    ReleaseData(body);
    char* head = nullptr;
    int headLength = 0;
    if (GetLastResponseHeaders(&head, &headLength) == RC_OK) {
        std::printf("poll: %d, head:\n%s", polled, head); // "HTTP/1.1 200 OK\r\n..."
        ReleaseData(head);
    }

    // A long call named "report", ended from this thread when the user closes its window.
    CApiParam report;
    report.AddParam("calltag", "report");
    std::thread worker([&] {
        char* reply = nullptr;
        int replyLength = 0;
        const RESULTCODE rc = SyncRequest(SP7_V3_DEVICES_INFO, report, &reply, base, &replyLength);
        std::printf("report: %d\n", rc); // RC_REQUEST_FAILED (curlCode 42) when cancelled
        ReleaseData(reply);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CancelCalls("report"); // ends it within milliseconds, in whatever phase it is
    worker.join();
    return 0;
}
