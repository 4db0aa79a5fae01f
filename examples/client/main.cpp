// A host on the header-only C++ layer: asks for one device's information, reads the reply's
// head, and uploads a file with a progress display.
//   client_example BASE_URL [FILE]
#include <DataAccess/DataAccessClient.hpp>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const std::string base = argc > 1 ? argv[1] : "http://127.0.0.1:8080/";

    dataaccess::Params params; // owns its C handle; move-only
    params.Add("url", "deviceSerial=C123&channel=1");
    params.Add("timeoutMs", "5000");
    const dataaccess::Result reply = dataaccess::Request(33 /* v3/devices/info */, params, base);
    if (!reply.ok()) { // a failure is a value: the result, libcurl's code and text
        std::fprintf(stderr, "failed with %d: curl code %d, %s\n", reply.code, reply.curlCode,
                     reply.errorText.c_str());
        return 1;
    }
    std::printf("HTTP %d, %s bytes, Content-Type: %s\n", reply.httpStatus,
                std::to_string(reply.body.size()).c_str(),
                reply.headers.Value("content-type").c_str()); // a name in any case
    // Every value of a repeated name, in order.
    for (const std::string& cookie : reply.headers.All("Set-Cookie")) {
        std::printf("cookie: %s\n", cookie.c_str());
    }

    if (argc > 2) {
        const dataaccess::Params none;
        const dataaccess::Result sent =
            dataaccess::Upload(135 /* v3/varloPro/file/upload */, none, base, argv[2], 0,
                               [](int bytes) { std::printf("\r%d bytes sent", bytes); });
        std::printf("\nupload: %d, HTTP %d\n", sent.code, sent.httpStatus);
    }
    return 0;
}
