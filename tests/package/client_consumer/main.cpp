// A host on the header-only C++ layer (DataAccessClient.hpp), built with another standard
// library ABI than the library's (Linux: -D_GLIBCXX_USE_CXX11_ABI=0) or another toolchain
// (mingw-w64 for DataAccess.dll under Wine): the parameter set, requests and their results and
// response heads, failures as values, an upload with progress, a progress function that throws,
// cancelling by tag, the action info, the trace and the version.
// Usage: client_consumer SCRATCH_DIR SERVICE_URL HEAD_URL (the stand-in service; head_server.py).
// Prints "client consumer: ok" and exits 0 when every answer is as expected.
#include <DataAccess/DataAccessClient.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

int g_failures = 0;

void Check(bool condition, const std::string& what) {
    if (!condition) {
        std::fprintf(stderr, "client consumer: %s\n", what.c_str());
        ++g_failures;
    }
}

bool Says(const dataaccess::Result& result, const std::string& text) {
    return result.body.find(text) != std::string::npos;
}

// A path as the host's system names it: under Wine, Z:\dir\file for /dir/file.
std::string HostPath(std::string path) {
#ifdef _WIN32
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return "Z:" + path;
#else
    return path;
#endif
}

bool WriteFile(const std::string& path, const std::string& bytes, long repeat) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool written = true;
    for (long i = 0; i < repeat && written; ++i) {
        written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    return std::fclose(file) == 0 && written;
}

struct Unwound {};

static_assert(!std::is_copy_constructible_v<dataaccess::Params>, "Params is move-only");
static_assert(!std::is_copy_assignable_v<dataaccess::Params>, "Params is move-only");
static_assert(std::is_nothrow_move_constructible_v<dataaccess::Params>, "Params moves");
static_assert(std::is_nothrow_move_assignable_v<dataaccess::Params>, "Params moves");

void ParamsAndRequests(const std::string& service) {
    dataaccess::Params params;
    Check(static_cast<bool>(params), "no parameter set");
    // string_view keys and values that are not zero-terminated where they end.
    const std::string text = "urlX deviceSerial=C123&channel=1 trailing";
    const std::string_view key = std::string_view(text).substr(0, 3);
    const std::string_view value = std::string_view(text).substr(5, 27);
    Check(params.Add(key, value) == dataaccess::kOk, "Add(url) failed");
    Check(params.Add("url", "not kept") == dataaccess::kOk, "a second url was refused");
    Check(params.Add(std::string_view("head\0er", 7), "x") == dataaccess::kInvalidArg,
          "a key holding a zero byte was taken");
    Check(params.Add("header", std::string_view("A: b\0c", 6)) == dataaccess::kInvalidArg,
          "a value holding a zero byte was taken");
    Check(params.Add("pathparam", "/C123") == dataaccess::kOk, "Add(pathparam) failed");
    Check(params.Find("url") != nullptr && *params.Find("url") == "deviceSerial=C123&channel=1",
          "the first url is not the one kept");

    // Moved, the set keeps its handle and its values.
    dataaccess::Params moved(std::move(params));
    dataaccess::Params target;
    target = std::move(moved);
    const dataaccess::Result reply = dataaccess::Request(33, target, service);
    Check(reply.ok() && reply.code == dataaccess::kOk,
          "request returned " + std::to_string(reply.code));
    Check(Says(reply, "\"path\": \"/v3/devices/info/C123\"") &&
              Says(reply, "\"query\": \"deviceSerial=C123&channel=1\""),
          "wrong path or query: " + reply.body);
    Check(reply.curlCode == 0 && reply.httpStatus == 200 && reply.errorText.empty(),
          "wrong call details: curl " + std::to_string(reply.curlCode) + ", HTTP " +
              std::to_string(reply.httpStatus) + ", " + reply.errorText);
    Check(reply.info.httpStatus == 200 && reply.info.totalMicros > 0 &&
              reply.info.bytesReceived > static_cast<long long>(reply.body.size()),
          "the full details are missing");
    Check(reply.headers.StatusLine() == "HTTP/1.1 200 OK",
          "status line " + reply.headers.StatusLine());
    Check(reply.headers.Value("content-TYPE").find("application/json") == 0,
          "Content-Type, asked in another case: " + reply.headers.Value("content-type"));
    Check(reply.headers.Value("Content-Length") == std::to_string(reply.body.size()),
          "Content-Length does not match the body");
    Check(reply.headers.Raw().compare(0, 17, "HTTP/1.1 200 OK\r\n") == 0,
          "the raw head is not as received");

    // Without any parameter: an empty set.
    const dataaccess::Params none;
    const dataaccess::Result login = dataaccess::Request(1, none, service);
    Check(login.ok() && Says(login, "\"method\": \"POST\""), "login did not POST");

    // Failures are values: a refused bound, a closed port.
    dataaccess::Params bounded;
    bounded.Add("timeoutMs", "0");
    const dataaccess::Result refused = dataaccess::Request(33, bounded, service);
    Check(refused.code == dataaccess::kInvalidArg && refused.curlCode == -1 &&
              refused.body.empty() && refused.headers.empty() &&
              refused.headers.StatusLine().empty() &&
              refused.errorText.find("timeoutMs") != std::string::npos,
          "a bad bound: code " + std::to_string(refused.code) + ", " + refused.errorText);
    Check(dataaccess::Request(33, none, std::string_view("http://a\0b/", 11)).code ==
              dataaccess::kInvalidArg,
          "a base URL holding a zero byte was sent");
    dataaccess::Params quick;
    quick.Add("connectTimeoutMs", "5000");
    const dataaccess::Result closed = dataaccess::Request(33, quick, "http://127.0.0.1:1/");
    Check(closed.code == dataaccess::kRequestFailed && closed.curlCode == 7 &&
              closed.httpStatus == 0 && !closed.errorText.empty() && closed.headers.empty(),
          "a closed port: code " + std::to_string(closed.code) + ", curl " +
              std::to_string(closed.curlCode));
}

void ResponseHeads(const std::string& heads) {
    const dataaccess::Params none;
    const dataaccess::Result reply = dataaccess::Request(0, none, heads);
    Check(reply.ok() && reply.httpStatus == 200, "the head server's reply: " + reply.errorText);
    Check(reply.body == std::string("head\0body", 9), "the body lost its zero byte");
    const dataaccess::Headers& head = reply.headers;
    const std::vector<std::string> cookies = head.All("SET-COOKIE");
    Check(cookies == std::vector<std::string>{"first=1", "second=2"},
          "repeated names are not kept in order");
    Check(head.Find("set-cookie") != nullptr && *head.Find("set-cookie") == "first=1",
          "Find does not give the first value");
    Check(head.Value("x-folded") == "one two", "folded field: " + head.Value("x-folded"));
    Check(head.Contains("X-Empty") && head.Value("X-Empty", "absent").empty(),
          "an empty field is missing");
    Check(!head.Contains("X-Missing") && head.Value("X-Missing", "absent") == "absent" &&
              head.All("X-Missing").empty() && head.Find("X-Missing") == nullptr,
          "an absent name is found");
    std::vector<std::string> names;
    for (const dataaccess::Header& field : head) {
        names.push_back(field.name);
    }
    Check(names == std::vector<std::string>{"Set-Cookie", "X-Folded", "set-cookie", "X-Empty",
                                            "Content-Type", "Content-Length"},
          "the fields are not in order of arrival as spelt");
    Check(head.size() == 6 && head.Fields().size() == 6, "wrong number of fields");
}

void Uploads(const std::string& service, const std::string& scratch) {
    const std::string small = scratch + "/client-small.txt";
    const std::string large = scratch + "/client-large.bin";
    if (!WriteFile(small, "frames of a clip\n", 2000) ||
        !WriteFile(large, std::string(1024 * 1024, 'x'), 16)) {
        Check(false, "cannot write files in " + scratch);
        return;
    }

    const dataaccess::Params none;
    std::vector<int> reports;
    const dataaccess::Result sent = dataaccess::Upload(
        135, none, service, HostPath(small), 0, [&](int bytes) { reports.push_back(bytes); });
    Check(sent.ok() && Says(sent, "\"fileName\": \"client-small.txt\"") &&
              Says(sent, "\"length\": 34000"),
          "the upload did not arrive whole: " + sent.body);
    bool upwards = !reports.empty() && reports.back() > 34000;
    for (std::size_t i = 1; i < reports.size(); ++i) {
        upwards = upwards && reports[i] >= reports[i - 1];
    }
    Check(upwards, "progress did not count the whole body upwards");
    Check(sent.headers.StatusLine() == "HTTP/1.1 200 OK", "the upload's head is missing");

    // Without a progress function, and a file that is not there: libcurl's 26.
    Check(dataaccess::Upload(135, none, service, HostPath(small)).ok(),
          "an upload without progress failed");
    const dataaccess::Result missing =
        dataaccess::Upload(135, none, service, HostPath(scratch + "/none.bin"));
    Check(missing.code == 26 && missing.curlCode == 26,
          "a missing file gave " + std::to_string(missing.code));

    // A progress function that throws ends its own upload, which ran under a tag of the
    // layer's; the exception arrives once the call has returned.
    for (const bool ownTag : {false, true}) {
        dataaccess::Params params;
        if (ownTag) {
            params.Add("calltag", "client-upload");
        }
        int calls = 0;
        bool unwound = false;
        try {
            dataaccess::Upload(135, params, service, HostPath(large), 1, [&](int) {
                ++calls;
                throw Unwound{};
            });
        } catch (const Unwound&) {
            unwound = true;
        }
        const DataAccessCallInfo info = dataaccess::LastCallInfo();
        Check(unwound && calls == 1, "the progress function's exception did not arrive once");
        Check(info.curlCode == 42 && info.bytesSent < 16 * 1024 * 1024,
              "the upload whose progress threw ran on: curl " + std::to_string(info.curlCode));
        // The set keeps its own values: the next upload with it runs normally.
        Check(dataaccess::Upload(135, params, service, HostPath(small)).ok(),
              "an upload after the throwing one failed");
    }
}

void Cancelling(const std::string& heads) {
    Check(dataaccess::Cancel("") == dataaccess::kInvalidArg, "an empty tag was taken");
    Check(dataaccess::Cancel(std::string_view("a\0b", 3)) == dataaccess::kInvalidArg,
          "a tag holding a zero byte was taken");
    Check(dataaccess::Cancel("none running") == dataaccess::kOk && dataaccess::CancelAll() == 0,
          "a cancel with nothing running failed");

    dataaccess::Params params;
    params.Add("calltag", "client-slow");
    params.Add("pathparam", "slow");
    std::atomic<bool> ended{false};
    dataaccess::Result reply;
    std::thread call([&] {
        reply = dataaccess::Request(0, params, heads);
        ended = true;
    });
    const auto start = std::chrono::steady_clock::now();
    while (!ended && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        // Cancel until it took: the call may not have started yet.
        dataaccess::Cancel("client-slow");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    call.join();
    const auto took = std::chrono::steady_clock::now() - start;
    Check(reply.code == dataaccess::kRequestFailed && reply.curlCode == 42,
          "the cancelled call: code " + std::to_string(reply.code) + ", curl " +
              std::to_string(reply.curlCode));
    Check(took < std::chrono::seconds(5), "the cancelled call waited for the slow reply");
}

void Catalogue() {
    const dataaccess::ActionInfo login = dataaccess::GetActionInfo(1);
    Check(login.path == "api/user/login" && login.method == "post",
          "action 1: " + login.path + " " + login.method);
    const dataaccess::ActionInfo info = dataaccess::GetActionInfo(33);
    Check(info.path == "v3/devices/info" && info.method == "get", "action 33: " + info.path);
    Check(dataaccess::GetActionInfo(100000).path.empty(), "an unknown action has a path");
    const std::string expected = std::string("LibDataAccess ") + DATAACCESS_VERSION_STRING + " ";
    Check(dataaccess::Version().substr(0, expected.size()) == expected,
          "version text " + std::string(dataaccess::Version()));
    Check(dataaccess::StopUploads() == 0, "StopUploads failed");
}

void Tracing(const std::string& service) {
    std::vector<std::string> lines;
    Check(dataaccess::SetTrace([&](std::string_view line) { lines.emplace_back(line); }) == 0,
          "SetTrace failed");
    const dataaccess::Params none;
    dataaccess::Request(33, none, service);
    // A trace function that throws costs its transfer nothing.
    dataaccess::SetTrace([](std::string_view) { throw Unwound{}; });
    const bool traced = dataaccess::Request(33, none, service).ok();
    Check(dataaccess::SetTrace({}) == 0, "turning the trace off failed");
    const std::size_t seen = lines.size();
    dataaccess::Request(33, none, service);
    bool sentLine = false;
    for (const std::string& line : lines) {
        sentLine = sentLine || line.rfind("> GET /v3/devices/info", 0) == 0;
    }
    Check(sentLine, "the trace misses the request line");
    Check(traced, "a throwing trace function failed the request");
    Check(lines.size() == seen, "the trace went on after it was turned off");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: client_consumer SCRATCH_DIR SERVICE_URL HEAD_URL\n");
        return 2;
    }
    const std::string scratch = argv[1];
    const std::string service = argv[2];
    const std::string heads = argv[3];

    ParamsAndRequests(service);
    ResponseHeads(heads);
    Uploads(service, scratch);
    Cancelling(heads);
    Catalogue();
    Tracing(service);

    if (g_failures == 0) {
        std::printf("client consumer: ok\n");
    }
    return g_failures == 0 ? 0 : 1;
}
