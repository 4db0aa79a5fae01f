/* A host in C99 on the C interface: a request, a form post, an upload with progress and an
 * upload stopped from its own progress callback, and the calls of 1.2 (a call cancelled by its
 * tag, a bound refused, the response head), against a running dataaccess-service.
 * Usage: c_consumer SCRATCH_DIR BASE_URL. Prints "c consumer: ok" and exits 0 when every
 * answer is as expected. */
#include <DataAccess/DataAccessC.h>

#include <stdio.h>
#include <string.h>

/* The C interface takes actions as plain ints, so the host names the four it uses. The checks
   below pin two of them: 1 must be api/user/login and 33 must reach v3/devices/info. */
enum { UPLOAD_ACTION = 135, DEVICES_INFO = 33, LOGIN = 1, PRESET_SET = 12 };

/* Counts the failed checks of the whole run; main turns it into the exit status. */
static int failures = 0;

/* A failed check is reported and the run goes on, so one run shows more than the first wrong
   answer. Code behind a check must therefore still cope with a null buffer. */
static void check(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "c consumer: %s\n", what);
        ++failures;
    }
}

/* The service's JSON reply holds the text; the buffer ends in a zero byte. */
static int says(const char* body, const char* text) {
    /* The null test turns a request that gave no body into a failed check instead of a crash in
       strstr. */
    return body != NULL && strstr(body, text) != NULL;
}

static int write_pattern_file(const char* path, long size) {
    /* Binary mode keeps the file at exactly size bytes on platforms that translate line ends in
       text mode; the checks compare lengths with the service's reply. */
    FILE* file = fopen(path, "wb");
    long i;
    if (file == NULL) {
        return 0;
    }
    /* Byte i holds i % 251, so offset 250 holds 250 and offset 251 starts again at 0. The period
       is odd and does not line up with blocks of a power of two. */
    for (i = 0; i < size; ++i) {
        fputc((int)(i % 251), file);
    }
    return fclose(file) == 0;
}

/* Letters, digits, '.', '-' and '_' pass unchanged and each other byte becomes '%' and two hex
   digits: "/a b" gives "%2Fa%20b". The capacity must be at least 1, for the closing zero. */
static void percent_encode(const char* text, char* out, size_t capacity) {
    static const char hex[] = "0123456789ABCDEF";
    size_t used = 0;
    /* The bound leaves room for a full escape of three characters and the closing zero. A text
       that does not fit is cut between characters, never inside an escape. */
    for (; *text != '\0' && used + 4 < capacity; ++text) {
        /* Unsigned, so that bytes above 127 still give table indexes from 0 to 15; a negative char
           would index before the table. */
        const unsigned char c = (unsigned char)*text;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '-' || c == '_') {
            out[used++] = (char)c;
        } else {
            out[used++] = '%';
            out[used++] = hex[c >> 4];
            out[used++] = hex[c & 15];
        }
    }
    out[used] = '\0';
}

/* What one upload reports to on_progress. The caller owns it, passes its address as the user data
   and must keep it alive until the upload returns. */
struct progress_watch {
    int reports;
    int last;
    /* Stays set once a report was lower than the one before it. */
    int went_back;
    int stop_at_first;
};

static void on_progress(int first, int sent, void* user_data) {
    struct progress_watch* watch = (struct progress_watch*)user_data;
    (void)first;
    /* The comparison comes before last is overwritten. The first report is compared with 0, so the
       struct has to start zeroed. */
    watch->went_back |= sent < watch->last;
    watch->last = sent;
    ++watch->reports;
    /* The flag is not cleared here, so a further report before the upload ends asks for the stop
       again. */
    if (watch->stop_at_first) {
        dataaccess_stop_uploads(); /* ends this upload at its next progress report */
    }
}

/* Call this before the next request or upload, whose details replace these. The struct is zeroed
   first, so a failed query leaves zeros and not stack contents. */
static DataAccessCallInfo last_call(void) {
    DataAccessCallInfo info;
    memset(&info, 0, sizeof info);
    info.size = (int)sizeof info;
    check(dataaccess_last_call_info(&info) == 0, "dataaccess_last_call_info failed");
    return info;
}

static void catalogue_and_params(const char* base_url) {
    char* path = NULL;
    char* method = NULL;
    int path_length = 0;
    int method_length = 0;
    char* body = NULL;
    int length = -1;
    dataaccess_params* params = dataaccess_params_new();

    /* Compares only the 14 characters of the name and its space, so the version number behind them
       is free to change. */
    check(strncmp(dataaccess_version(), "LibDataAccess ", 14) == 0, "wrong version text");
    check(dataaccess_action_info(LOGIN, &path, &path_length, &method, &method_length) == 0,
          "dataaccess_action_info failed");
    /* The length is tested first, which keeps memcmp from reading a missing or shorter buffer. */
    check(path_length == 14 && memcmp(path, "api/user/login", 14) == 0, "wrong path of action 1");
    check(method_length == 4 && memcmp(method, "post", 4) == 0, "wrong method of action 1");
    dataaccess_free(path);
    dataaccess_free(method);

    check(params != NULL, "dataaccess_params_new failed");
    check(dataaccess_params_add(params, "url", "deviceSerial=C123&channel=1") == 0, "add url");
    /* A repeated key is accepted with 0 but its value is dropped; the query check further down
       shows that the first text was sent. */
    check(dataaccess_params_add(params, "url", "not kept") == 0, "add a second url");
    check(dataaccess_params_add(params, NULL, "x") == 3, "a null key was taken");
    check(dataaccess_params_add(params, "header", NULL) == 3, "a null value was taken");
    /* A refused call leaves the parameter set usable: the same set goes into the next request. */
    check(dataaccess_request(DEVICES_INFO, params, base_url, NULL, &length) == 3,
          "a request without a body pointer ran");

    check(dataaccess_request(DEVICES_INFO, params, base_url, &body, &length) == 0,
          "request failed");
    /* The length leaves out the zero byte, so body[length] is the terminator and may be read. */
    check(body != NULL && length > 0 && body[length] == '\0', "no zero-terminated body");
    check(says(body, "\"path\": \"/v3/devices/info\""), "request went to the wrong path");
    check(says(body, "\"query\": \"deviceSerial=C123&channel=1\""), "wrong query");
    {
        const DataAccessCallInfo info = last_call();
        check(info.curlCode == 0 && info.httpStatus == 200 && info.errorText[0] == '\0',
              "wrong call details of the request");
    }
    dataaccess_free(body);
    dataaccess_params_free(params);

    /* The old buffer is freed. Without the reset, a call that writes nothing would leave a
       dangling pointer to be read and freed again. */
    body = NULL;
    check(dataaccess_request(LOGIN, NULL, base_url, &body, &length) == 0,
          "request without parameters failed");
    check(says(body, "\"method\": \"POST\""), "login did not POST");
    dataaccess_free(body);
}

static void form_post(const char* base_url, const char* picture) {
    char encoded[1024];
    char form[1200];
    char* body = NULL;
    int length = -1;
    dataaccess_params* params = dataaccess_params_new();

    percent_encode(picture, encoded, sizeof encoded);
    /* For this action the "url" text holds form fields, and filePath names a local file whose
       bytes are sent as a file part. The path is encoded so that '&' or '=' in it cannot split the
       text. At most 19 + 1022 + 10 characters and the zero byte are needed, which fit in 1200. */
    snprintf(form, sizeof form, "channel=1&filePath=%s&name=gate", encoded);
    check(dataaccess_params_add(params, "url", form) == 0, "add form text");
    check(dataaccess_request(PRESET_SET, params, base_url, &body, &length) == 0,
          "form post failed");
    check(says(body, "\"name\": \"Filedata\"") && says(body, "\"fileName\": \"preset.jpg\""),
          "form post without its file part");
    /* 3000 is the size main gave the picture. */
    check(says(body, "\"length\": 3000"), "the file part is not 3000 bytes");
    check(says(body, "\"text\": \"gate\""), "form post without its text part");
    dataaccess_free(body);
    dataaccess_params_free(params);
}

static void uploads(const char* base_url, const char* small, const char* large) {
    struct progress_watch watch = {0, 0, 0, 0};
    char* body = NULL;
    int length = -1;

    check(dataaccess_upload(UPLOAD_ACTION, NULL, base_url, small, 0, on_progress, &watch, &body,
                            &length) == 0,
          "upload failed");
    check(says(body, "\"length\": 1048576"), "the service did not get the whole file");
    /* The count goes past the file's 1048576 bytes because the form data around the file is part
       of the body. */
    check(watch.reports > 0 && watch.last > 1048576 && !watch.went_back,
          "progress did not count the whole body upwards");
    dataaccess_free(body);

    /* A last value left from the first upload would make the first report of this one look like a
       step back. The flag is set after the clearing, or it would be lost. */
    memset(&watch, 0, sizeof watch);
    watch.stop_at_first = 1;
    body = NULL;
    /* 42 is libcurl's CURLE_ABORTED_BY_CALLBACK. */
    check(dataaccess_upload(UPLOAD_ACTION, NULL, base_url, large, 1, on_progress, &watch, &body,
                            &length) == 42,
          "an upload stopped from its progress callback did not end with 42");
    check(watch.reports >= 1 && watch.last < 16 * 1048576, "the stopped upload ran to its end");
    check(last_call().curlCode == 42, "the call details miss the stop");
    dataaccess_free(body);

    /* The stop ended the uploads running then; this one runs normally. */
    body = NULL;
    check(dataaccess_upload(UPLOAD_ACTION, NULL, base_url, small, 0, NULL, NULL, &body, &length) ==
              0,
          "an upload after the stop failed");
    dataaccess_free(body);
}

/* Cancels the upload whose tag is the user data, from its own progress callback. */
static void cancel_own(int first, int sent, void* user_data) {
    (void)first;
    (void)sent;
    dataaccess_cancel((const char*)user_data);
}

static void interface_1_2(const char* base_url, const char* large) {
    dataaccess_params* params = dataaccess_params_new();
    char* body = NULL;
    char* head = NULL;
    int length = -1;
    int head_length = -1;
    DataAccessCallInfo info;

    check(dataaccess_cancel("") == 3, "an empty tag was not refused");
    check(dataaccess_cancel(NULL) == 0 && dataaccess_cancel("none") == 0,
          "a cancel with nothing running failed");
    check(dataaccess_last_response_headers(NULL, &head_length) == 3 &&
              dataaccess_last_response_headers(&head, NULL) == 3 && head == NULL,
          "null arguments of the response head were not refused");

    check(dataaccess_request(DEVICES_INFO, NULL, base_url, &body, &length) == 0, "request failed");
    dataaccess_free(body);
    check(dataaccess_last_response_headers(&head, &head_length) == 0 && head != NULL &&
              strncmp(head, "HTTP/1.1 200 OK\r\n", 17) == 0 && head[head_length] == '\0' &&
              (int)strlen(head) == head_length && strstr(head, "\r\n\r\n") == NULL,
          "the response head is not the final head with CRLF line ends");
    dataaccess_free(head);

    /* A malformed bound: refused before any transfer, no buffer, the key named. */
    dataaccess_params_add(params, "timeoutMs", "3s");
    body = NULL;
    check(dataaccess_request(DEVICES_INFO, params, base_url, &body, &length) == 3 && body == NULL,
          "a malformed timeoutMs was not refused");
    info = last_call();
    check(info.curlCode == -1 && strstr(info.errorText, "timeoutMs") != NULL,
          "the refusal does not name the key");
    head = NULL;
    check(dataaccess_last_response_headers(&head, &head_length) == 0 && head_length == 0 &&
              head != NULL && head[0] == '\0',
          "the response head after a refusal is not empty");
    dataaccess_free(head);
    dataaccess_params_free(params);

    /* An upload cancelled by its own tag, from its progress callback. */
    params = dataaccess_params_new();
    dataaccess_params_add(params, "calltag", "c-upload");
    body = NULL;
    check(dataaccess_upload(UPLOAD_ACTION, params, base_url, large, 0, cancel_own,
                            (void*)"c-upload", &body, &length) == 42,
          "an upload cancelled by its tag did not end with 42");
    info = last_call();
    check(info.curlCode == 42 && strstr(info.errorText, "cancelled") != NULL,
          "the call details do not say the upload was cancelled");
    dataaccess_free(body);
    /* The same tag again runs normally. */
    body = NULL;
    check(dataaccess_request(DEVICES_INFO, params, base_url, &body, &length) == 0,
          "a call with the cancelled tag failed afterwards");
    dataaccess_free(body);
    dataaccess_params_free(params);
}

int main(int argc, char** argv) {
    char picture[512];
    char small[512];
    char large[512];
    if (argc != 3) {
        fprintf(stderr, "usage: c_consumer SCRATCH_DIR BASE_URL\n");
        return 2;
    }
    snprintf(picture, sizeof picture, "%s/preset.jpg", argv[1]);
    snprintf(small, sizeof small, "%s/small.bin", argv[1]);
    snprintf(large, sizeof large, "%s/large.bin", argv[1]);
    /* The files must exist before the checks run, and their sizes are the ones the checks expect:
       3000 bytes, 1 MiB and 16 MiB. A setup failure exits with 2, apart from the 1 of a failed
       check. */
    if (!write_pattern_file(picture, 3000) || !write_pattern_file(small, 1048576) ||
        !write_pattern_file(large, 16 * 1048576L)) {
        fprintf(stderr, "c consumer: cannot write files in %s\n", argv[1]);
        return 2;
    }

    catalogue_and_params(argv[2]);
    form_post(argv[2], picture);
    uploads(argv[2], small, large);
    interface_1_2(argv[2], large);

    if (failures == 0) {
        printf("c consumer: ok\n");
    }
    return failures == 0 ? 0 : 1;
}
