/* A C host linked by lld-link, Microsoft's linker's counterpart, against DataAccess.lib: it
 * calls every function of the C interface, against the stand-in service, and uploads its own
 * program file. Debian has no Microsoft C runtime, so it needs none: compiled freestanding for
 * the MSVC target, linked with /NODEFAULTLIB and an entry point of its own that takes only
 * kernel32 (an import library made from kernel32.def).
 * Usage: link_host BASE_URL. Prints "link host: ok" and exits 0 when every answer is right. */
#include <DataAccess/DataAccessC.h>

#define STD_OUTPUT_HANDLE ((unsigned long)-11)
#define STD_ERROR_HANDLE ((unsigned long)-12)

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) char* __stdcall GetCommandLineA(void);
__declspec(dllimport) unsigned long __stdcall GetModuleFileNameA(void* module, char* name,
                                                                 unsigned long size);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* bytes, unsigned long size,
                                              unsigned long* written, void* overlapped);

/* The compiler may call these for copies and fills even in freestanding code. */
void* memset(void* target, int value, unsigned long long size);
void* memset(void* target, int value, unsigned long long size) {
    unsigned char* bytes = (unsigned char*)target;
    while (size-- > 0) {
        *bytes++ = (unsigned char)value;
    }
    return target;
}
void* memcpy(void* target, const void* source, unsigned long long size);
void* memcpy(void* target, const void* source, unsigned long long size) {
    unsigned char* to = (unsigned char*)target;
    const unsigned char* from = (const unsigned char*)source;
    while (size-- > 0) {
        *to++ = *from++;
    }
    return target;
}

static int failures = 0;

static unsigned long length_of(const char* text) {
    unsigned long length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

static void say(unsigned long where, const char* text) {
    unsigned long written = 0;
    WriteFile(GetStdHandle(where), text, length_of(text), &written, 0);
}

static void check(int condition, const char* what) {
    if (!condition) {
        say(STD_ERROR_HANDLE, "link host: ");
        say(STD_ERROR_HANDLE, what);
        say(STD_ERROR_HANDLE, "\n");
        ++failures;
    }
}

/* Whether text[0..length) holds the zero-terminated part. */
static int holds(const char* text, int length, const char* part) {
    const int part_length = (int)length_of(part);
    int at, i;
    if (text == 0) {
        return 0;
    }
    for (at = 0; at + part_length <= length; ++at) {
        for (i = 0; i < part_length && text[at + i] == part[i]; ++i) {
        }
        if (i == part_length) {
            return 1;
        }
    }
    return 0;
}

static int trace_lines = 0;
static void count_trace(const char* line, int length, void* user_data) {
    (void)line;
    (void)length;
    (void)user_data;
    ++trace_lines;
}

static int progress_reports = 0;
static void count_progress(int first, int sent, void* user_data) {
    (void)first;
    (void)sent;
    (void)user_data;
    ++progress_reports;
}

/* The last word of the command line: the base URL. */
static const char* last_argument(void) {
    const char* line = GetCommandLineA();
    const char* word = line;
    for (; *line != '\0'; ++line) {
        if (*line == ' ' && line[1] != ' ' && line[1] != '\0') {
            word = line + 1;
        }
    }
    return word;
}

static void run(const char* base_url) {
    char* path = 0;
    char* method = 0;
    char* body = 0;
    char* head = 0;
    int path_length = 0, method_length = 0, length = 0, head_length = 0;
    static char program[1024];
    static DataAccessCallInfo info;
    dataaccess_params* params = dataaccess_params_new();

    check(holds(dataaccess_version(), 14, "LibDataAccess "), "wrong version text");
    check(dataaccess_action_info(33, &path, &path_length, &method, &method_length) == 0 &&
              path_length == 15 && holds(path, path_length, "v3/devices/info") &&
              method_length == 3 && holds(method, method_length, "get"),
          "wrong action info of 33");
    dataaccess_free(path);
    dataaccess_free(method);

    check(params != 0 && dataaccess_params_add(params, "url", "deviceSerial=C123") == 0 &&
              dataaccess_params_add(params, 0, "x") == 3,
          "the parameter set does not take its values");
    check(dataaccess_set_trace(count_trace, 0) == 0, "dataaccess_set_trace failed");
    check(dataaccess_request(33, params, base_url, &body, &length) == 0 &&
              holds(body, length, "\"path\": \"/v3/devices/info\"") &&
              holds(body, length, "\"query\": \"deviceSerial=C123\""),
          "the request did not arrive as sent");
    dataaccess_free(body);
    check(dataaccess_set_trace(0, 0) == 0 && trace_lines > 0, "the trace saw nothing");
    info.size = (int)sizeof info;
    check(dataaccess_last_call_info(&info) == 0 && info.curlCode == 0 && info.httpStatus == 200,
          "wrong call details");
    check(dataaccess_last_response_headers(&head, &head_length) == 0 &&
              holds(head, head_length, "HTTP/1.1 200 OK\r\n"),
          "wrong response head");
    dataaccess_free(head);
    dataaccess_params_free(params);

    check(dataaccess_cancel("") == 3 && dataaccess_cancel("none running") == 0,
          "dataaccess_cancel answered wrongly");
    check(dataaccess_stop_uploads() == 0, "dataaccess_stop_uploads failed");

    /* The stop ended the uploads running then; this one runs normally, and the service gets
     * the program's file under its own name. */
    check(GetModuleFileNameA(0, program, sizeof program) > 0, "no program file name");
    {
        static char expected[1100] = "\"fileName\": \"";
        unsigned long name = length_of(program), end = length_of(expected);
        while (name > 0 && program[name - 1] != '\\') {
            --name;
        }
        for (; program[name] != '\0' && end + 2 < sizeof expected; ++name) {
            expected[end++] = program[name];
        }
        expected[end++] = '"';
        body = 0;
        check(dataaccess_upload(135, 0, base_url, program, 0, count_progress, 0, &body, &length) ==
                      0 &&
                  holds(body, length, expected),
              "the upload of the program file failed");
    }
    check(progress_reports > 0, "the upload reported no progress");
    dataaccess_free(body);
}

void LinkHostMain(void) {
    run(last_argument());
    if (failures == 0) {
        say(STD_OUTPUT_HANDLE, "link host: ok\n");
    }
    ExitProcess(failures == 0 ? 0 : 1);
}
