/*
 * Builds one fixed GET in two forms, so that the library and raw libcurl ask for the same thing:
 * LibraryParams and LibraryGet pass the constants to SyncRequest, while RawUrl joins them into a
 * plain URL.
 */
#include "DeviceInfoGet.h"

namespace bench {

namespace {

constexpr char kQuery[] = "deviceSerial=C123&channel=1";
constexpr char kActionPath[] = "v3/devices/info"; // SP7_V3_DEVICES_INFO, a GET with a query

} // namespace

const char kHeaderLine[] = "Accept: application/json";

CApiParam LibraryParams(const std::string& caPath) {
    CApiParam param;
    param.AddParam("url", kQuery);
    param.AddParam("header", kHeaderLine);
    if (!caPath.empty()) {
        param.AddParam("capath", caPath.c_str());
    }
    return param;
}

std::string LibraryGet(const CApiParam& param, const std::string& base, RESULTCODE expected) {
    char* body = nullptr;
    int length = 0;
    const RESULTCODE rc = SyncRequest(SP7_V3_DEVICES_INFO, param, &body, base.c_str(), &length);
    // Released before the verdict, so the failing path frees it too.
    ReleaseData(body);
    if (rc != expected || (expected == RC_OK && length <= 0)) {
        return "library request ended with " + std::to_string(rc);
    }
    return std::string();
}

bool LibraryLastReused() {
    DataAccessCallInfo info{};
    info.size = sizeof info;
    return GetLastCallInfo(&info) == RC_OK && info.connectionReused == 1;
}

std::string RawUrl(const std::string& base) {
    // kActionPath has no leading slash: `base` must end in one.
    return base + kActionPath + "?" + kQuery;
}

} // namespace bench
