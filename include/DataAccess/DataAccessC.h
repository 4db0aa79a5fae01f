/**
 * @file DataAccessC.h
 * @brief C interface of LibDataAccess, for hosts in C, hosts built with another C++ standard
 *        library or compiler, and scripting languages.
 *
 * Each function is the C++ call of the same meaning (see DataAccess.h) with the same results,
 * the same first-value-wins parameters and the same buffers. Results are RESULTCODE values
 * (0 ok, 1 request failed, 2 certificate error, 3 invalid argument); dataaccess_upload returns
 * libcurl's result code after a failed transfer, as SyncUpload does.
 *
 * Compiles as C99 and as C++. No C++ exception ever leaves these functions.
 *
 * Named dataaccess.h before 1.3, a name that differs from DataAccess.h only in case; Linux
 * installs keep that name as a header that includes this one.
 *
 * Parameter keys are those of CApiParam (DataAccess.h); since 1.2 every call also reads
 * "calltag" (names the call for dataaccess_cancel), "timeoutMs" (the whole call's bound),
 * "connectTimeoutMs" (the bound until connected, lookup included) and, for uploads only,
 * "uploadcapath" (the CA bundle file of the upload's TLS). The bounds are decimal digits, 1 to
 * 2147483647 milliseconds; an empty tag or a malformed bound makes the call return 3 before any
 * transfer, the details' errorText naming the key. A call that hits a bound ends as a time-out
 * (1 for requests, 28 for uploads).
 *
 * Since 1.4 every call also reads "headerlines" (header lines separated by LF or CR LF, each
 * sent as written, "&" included, after the "header" lines; a malformed line makes the call
 * return 3, errorText naming its number), "pinnedpubkey" (libcurl's pinned-key text; a server
 * key matching none is 2 for requests, 90 for uploads; a malformed text is 3) and "compressed"
 * ("1": every content encoding libcurl decodes, the body handed over decoded; other values 3),
 * and uploads "uploadhttpproxy" and "uploaddomainip" (what "httpproxy" and "domainip" are for
 * requests). A proxy URL with credentials authenticates with the strongest scheme offered; the
 * proxy value "system" takes the system's proxy settings (see DataAccess.h).
 */
#ifndef DATAACCESS_DATAACCESS_C_H
#define DATAACCESS_DATAACCESS_C_H

#include <DataAccess/DataAccessCallInfo.h>
#include <DataAccess/DataAccessVersion.h>

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(DATAACCESS_BUILDING) || defined(DATAACCESS_STATIC)
#define DATAACCESS_C_API /* the DLL's exports are listed in its .def file */
#else
#define DATAACCESS_C_API __declspec(dllimport)
#endif
#else
#define DATAACCESS_C_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** A request's parameter set: texts stored under fixed keys (see CApiParam). */
typedef struct dataaccess_params dataaccess_params;

/** A new, empty parameter set; null when memory runs out. Free it with dataaccess_params_free. */
DATAACCESS_C_API dataaccess_params* dataaccess_params_new(void);

/** Frees a parameter set; null is accepted. */
DATAACCESS_C_API void dataaccess_params_free(dataaccess_params* params);

/**
 * @brief Stores a copy of @p value under @p key unless the key is present already.
 * @return 0 for any key and value given (also when an earlier value of the key wins); 3 with
 *         nothing added when @p params, @p key or @p value is null; 1 when memory runs out.
 */
DATAACCESS_C_API int dataaccess_params_add(dataaccess_params* params, const char* key,
                                           const char* value);

/**
 * @brief SyncRequest: performs the request of @p action and returns the body. Blocks.
 *
 * @p params may be null (no parameters). After any result but 3 the host holds a buffer in
 * @p body (the body and a zero byte; @p length bytes) to release with dataaccess_free.
 */
DATAACCESS_C_API int dataaccess_request(int action, const dataaccess_params* params,
                                        const char* base_url, char** body, int* length);

/**
 * @brief SyncUpload: uploads @p file_path as the one part of a multipart form. Blocks.
 *
 * @p progress, when given, receives (0, bytes sent, @p user_data) while the body is sent.
 * @p file_path is a narrow text; on Windows in the process's ANSI code page (UTF-8 when the
 * host's manifest sets the UTF-8 active code page).
 * Returns 0, 3, or libcurl's result code; after any result but 3 the host holds a buffer.
 */
DATAACCESS_C_API int dataaccess_upload(int action, const dataaccess_params* params,
                                       const char* base_url, const char* file_path, int image_flag,
                                       void (*progress)(int first, int sent, void* user_data),
                                       void* user_data, char** body, int* length);

/**
 * ReleaseData: frees a buffer handed out by the library; null is accepted. A pointer that is
 * not such a buffer still held by the host (released already, into the middle of a buffer, or
 * never handed out) is left alone: nothing of it is read, freed or reused.
 */
DATAACCESS_C_API void dataaccess_free(char* buffer);

/** StopUploads: ends every upload running now with 42. Safe in a signal handler. Returns 0. */
DATAACCESS_C_API int dataaccess_stop_uploads(void);

/**
 * @brief GetErrorInfo: the URL path and the method name of @p action, in buffers to release
 *        with dataaccess_free.
 *
 * For an action outside the catalogue (the numbers of SP7_ACCESS_ACTION, DataAccessActions.h;
 * docs/actions.md lists them) the path length is 0 and @p path is left as it was.
 * @return 0; 3, writing nothing, when any pointer is null.
 */
DATAACCESS_C_API int dataaccess_action_info(int action, char** path, int* path_length,
                                            char** method, int* method_length);

/** GetLastCallInfo: details of the calling thread's last request or upload. Returns 0 or 3. */
DATAACCESS_C_API int dataaccess_last_call_info(DataAccessCallInfo* info);

/** SetTraceCallBack: the one trace callback of the process; null turns it off. Returns 0. */
DATAACCESS_C_API int
dataaccess_set_trace(void (*trace)(const char* line, int length, void* user_data), void* user_data);

/**
 * @brief CancelCalls (1.2): ends the calls running now whose "calltag" parameter equals @p tag
 *        byte for byte; null ends every running call, tagged or not.
 *
 * A cancelled request returns 1 and a cancelled upload 42, each within milliseconds in any
 * phase; the call details say curlCode 42 and that it was cancelled. Calls started after this
 * returns run normally. Any thread may call it, also a progress or trace callback; not a signal
 * handler (use dataaccess_stop_uploads there).
 * @return 0, also when no call runs; 3 for an empty @p tag.
 */
DATAACCESS_C_API int dataaccess_cancel(const char* tag);

/**
 * @brief GetLastResponseHeaders (1.2): the head of the final response of the calling thread's
 *        last request or upload, in a buffer to release with dataaccess_free.
 *
 * Status line and header lines as received, each ended by CRLF, no blank line and no body; after
 * redirects only the last head; at most 256 KiB; never an interim 1xx head nor a proxy's reply to
 * CONNECT. Empty (@p length 0, a buffer holding one zero byte) before any call, after a call
 * refused with 3, and when no final response arrived.
 * @return 0; 3, writing nothing, when either pointer is null; 1, writing nothing, when memory
 *         runs out.
 */
DATAACCESS_C_API int dataaccess_last_response_headers(char** headers, int* length);

/** GetVersionText: "LibDataAccess X.Y.Z" and the libcurl and TLS versions; a static text. */
DATAACCESS_C_API const char* dataaccess_version(void);

#ifdef __cplusplus
}
#endif

#endif /* DATAACCESS_DATAACCESS_C_H */
