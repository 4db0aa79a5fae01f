// A minimal host: asks the service for one device's information and prints the reply.
#include <DataAccess/DataAccess.h>

#include <cstdio>

int main(int argc, char** argv) {
    const char* baseUrl = argc > 1 ? argv[1] : "http://127.0.0.1:8080/";

    CApiParam param;
    param.AddParam("url", "deviceSerial=C123&channel=1"); // the query of a GET action
    param.AddParam("header", "Accept: application/json&X-Token: t0k3n");

    char* body = nullptr;
    int length = 0;
    const RESULTCODE rc = SyncRequest(SP7_V3_DEVICES_INFO, param, &body, baseUrl, &length);
    if (rc == RC_INVALID_ARG) {
        return 3; // nothing was handed over
    }
    std::printf("result %d, %d bytes\n%.*s\n", rc, length, length, body);
    ReleaseData(body); // every buffer the library hands out goes back to it
    return rc == RC_OK ? 0 : 1;
}
