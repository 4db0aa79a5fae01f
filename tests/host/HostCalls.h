// Calls into the library the way a host makes them, with the returned buffer checked and released.
#ifndef DATAACCESS_TESTS_HOSTCALLS_H
#define DATAACCESS_TESTS_HOSTCALLS_H

#include <DataAccess/DataAccess.h>

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <utility>

namespace hosttest {

struct Outcome {
    int rc = -1;
    bool gotBuffer = false;      // a buffer was handed over
    bool zeroTerminated = false; // the byte after the body is zero
    std::string body;            // the body bytes, by the reported length
};

inline Outcome Collect(int rc, char* buffer, int length) {
    Outcome outcome;
    outcome.rc = rc;
    outcome.gotBuffer = buffer != nullptr;
    if (buffer != nullptr && length >= 0) {
        outcome.body.assign(buffer, static_cast<std::size_t>(length));
        outcome.zeroTerminated = buffer[length] == '\0';
    }
    ReleaseData(buffer);
    return outcome;
}

inline Outcome Request(int action, const CApiParam& param, const std::string& baseUrl) {
    char* buffer = nullptr;
    int length = -1;
    const RESULTCODE rc = SyncRequest(static_cast<SP7_ACCESS_ACTION>(action), param, &buffer,
                                      baseUrl.c_str(), &length);
    return Collect(rc, buffer, length);
}

inline Outcome Upload(int action, const CApiParam& param, const std::string& baseUrl,
                      const char* filePath, UploadCallBack progress = nullptr,
                      void* userData = nullptr, int imageFlag = 0) {
    char* buffer = nullptr;
    int length = -1;
    const int rc = SyncUpload(static_cast<SP7_ACCESS_ACTION>(action), param, &buffer,
                              baseUrl.c_str(), &length, filePath, progress, userData, imageFlag);
    return Collect(rc, buffer, length);
}

// Milliseconds passed since start, on the steady clock.
inline long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// The details of the calling thread's last call.
inline DataAccessCallInfo LastCall() {
    DataAccessCallInfo info{};
    info.size = sizeof info;
    EXPECT_EQ(GetLastCallInfo(&info), RC_OK);
    return info;
}

inline CApiParam Params(std::initializer_list<std::pair<const char*, const char*>> entries) {
    CApiParam param;
    for (const auto& [key, value] : entries) {
        param.AddParam(key, value);
    }
    return param;
}

} // namespace hosttest

#endif
