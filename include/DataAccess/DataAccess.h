/**
 * @file DataAccess.h
 * @brief Exported interface of LibDataAccess: requests and uploads to the cloud service's REST
 *        interface over HTTP and HTTPS.
 *
 * The host names an action, fills a CApiParam with texts and calls one blocking function
 * (SyncRequest or SyncUpload). The library takes the URL path and the HTTP shape of the action
 * from its built-in catalogue, runs the transfer on the calling thread and hands the response
 * body back in a buffer that the host releases with ReleaseData. The actions, SP7_ACCESS_ACTION,
 * are declared in DataAccessActions.h, which this header includes; the build writes it from the
 * catalogue's table (docs/actions.md lists them).
 *
 * The whole interface is C++: the getters of CApiParam return std::string by value and the
 * request functions take CApiParam by reference, so the host and the library must be built
 * against one and the same C++ standard library and runtime.
 *
 * Texts are narrow (8-bit), zero-terminated byte strings; no character-set conversion is made.
 *
 * Exceptions: exactly these may throw std::bad_alloc, when memory runs out, leaving the
 * parameter set as it was: CApiParam's copy constructor and copy assignment, AddParam and the
 * seven getters that return std::string. No other function of the library throws; memory that
 * runs out during a call is a result (RC_REQUEST_FAILED for requests, 27 for uploads, with an
 * errorText beginning "out of memory").
 */
#ifndef DATAACCESS_DATAACCESS_H
#define DATAACCESS_DATAACCESS_H

#include <DataAccess/DataAccessActions.h>
#include <DataAccess/DataAccessCallInfo.h>
#include <DataAccess/DataAccessVersion.h>

#include <string>
#include <type_traits>

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(DATAACCESS_BUILDING) || defined(DATAACCESS_STATIC)
#define DATAACCESS_API /* the DLL's exports are listed in its .def file */
#else
#define DATAACCESS_API __declspec(dllimport)
#endif
#else
#define DATAACCESS_API __attribute__((visibility("default")))
#endif

/**
 * @brief Progress callback of an upload.
 *
 * Called on the uploading thread while the body is sent, with 0, the number of body bytes sent
 * so far (at most 2,147,483,647) and the user data passed to SyncUpload.
 */
typedef void (*UploadCallBack)(int, int, void*);

/**
 * @brief Result of the exported functions.
 *
 * SyncUpload returns libcurl's own result code in the same slot when its transfer fails; the
 * underlying type is int, so every such code is a value of the type.
 */
// clang-format off
enum RESULTCODE : int {
    RC_OK = 0,             ///< The call did its work; a request completed, whatever its HTTP status.
    RC_REQUEST_FAILED = 1, ///< The transfer failed (connection, name, time-out, write error, ...).
    RC_CERT_ERROR = 2,     ///< The transfer failed on a certificate or on the CA bundle file.
    RC_INVALID_ARG = 3     ///< A mandatory argument was missing; nothing was done.
};
// clang-format on

/// Internal storage of CApiParam's entries; defined inside the library.
struct ParamMap;

/**
 * @brief The parameter set of one request: texts stored under fixed keys.
 *
 * Keys read by the library: "url" (query text, request body or form text), "header" (extra
 * header lines joined by "&"), "domainip" (DNS servers), "pathparam" (appended to the URL
 * path), "httpproxy" (proxy), "contentType" (one complete content-type header line), "capath"
 * (CA bundle file of requests and form posts). Other keys are kept and never read. The first
 * value stored under a key stays.
 *
 * Since 1.2, every call (requests, form posts, uploads and their plain GET) also reads:
 * - "calltag": any non-empty text naming the call for CancelCalls;
 * - "timeoutMs": the whole call's bound in milliseconds, name lookup to last byte. Without it a
 *   request has 30 s; a form post or upload has no bound beyond the connect and stall bounds;
 * - "connectTimeoutMs": the bound until the connection (TCP and TLS) is made, name lookup
 *   included. Without it, 20 s;
 * - "uploadcapath" (SyncUpload only): the CA bundle file the upload's TLS trusts, as "capath"
 *   does for requests ("capath" itself takes no part in uploads).
 * Both bounds are decimal digits only, 1 to 2147483647. An empty "calltag" or a bound that breaks
 * its syntax ("", "0", "-5", "3s", " 100", more than 2147483647) makes the call RC_INVALID_ARG
 * before any transfer, with GetLastCallInfo's errorText naming the key and why. A call that hits
 * a bound ends as a time-out: RC_REQUEST_FAILED for requests, 28 for uploads (curlCode 28).
 *
 * Since 1.4, every call also reads (uploads are SyncUpload's file upload and its plain GET):
 * - "uploadhttpproxy", "uploaddomainip" (SyncUpload only): the proxy and the DNS servers of an
 *   upload, with the meaning "httpproxy" and "domainip" have for requests ("httpproxy" and
 *   "domainip" themselves take no part in uploads);
 * - "headerlines": extra header lines separated by LF or CR LF, each sent as written ("&"
 *   included), after the "header" lines; a final line break ends the last line. A line without
 *   a colon, with white space before its colon or with a name that is no HTTP token makes the
 *   call RC_INVALID_ARG, errorText naming the line ("headerlines line 2 has no colon").
 *   Authorization, Cookie and Proxy-Authorization lines are held back on a redirect to another
 *   host and masked in the trace. Form posts and an upload's plain GET send none;
 * - "pinnedpubkey": libcurl's pinned-key text, "sha256//<base64>" entries joined by ";" or the
 *   path of a PEM or DER public key. A server whose key matches none ends the call before any
 *   request: RC_CERT_ERROR (uploads: 90). A kept connection serves only calls with the same
 *   pins. A malformed text or unreadable key file is RC_INVALID_ARG before any transfer;
 * - "compressed": "1" asks for every content encoding libcurl decodes and hands over the
 *   decoded body; any other value is RC_INVALID_ARG.
 * A proxy URL with a user and password authenticates with the strongest scheme the proxy
 * offers (Basic, Digest, NTLM, Negotiate as built); the password never shows in the trace or
 * the call details. The proxy value "system" takes the system's settings: on Windows the user's
 * Internet settings for the URL (direct when they name none), on Linux the environment's proxy
 * variables as libcurl reads them (as with no value).
 *
 * Not locked: it may be read by several calls at once, but not changed while another thread
 * uses it.
 */
class DATAACCESS_API CApiParam {
public:
    /// An empty parameter set with no callback and no user data. Allocates nothing; never throws.
    CApiParam();
    ~CApiParam();
    /// Copies the entries, the callback and the user data. May throw std::bad_alloc.
    CApiParam(const CApiParam& other);
    /// Replaces the entries, the callback and the user data with copies of @p other's. May throw
    /// std::bad_alloc, leaving this set as it was.
    CApiParam& operator=(const CApiParam& other);

    /**
     * @brief Stores a copy of @p value under @p key, unless the key is already present.
     *
     * Null key or value: nothing happens. Both texts are only read. May throw std::bad_alloc,
     * leaving the set as it was.
     */
    void AddParam(char* key, char* value);
    /// Same as AddParam(char*, char*), for constant texts.
    void AddParam(const char* key, const char* value);
    /**
     * @brief Same as AddParam(const char*, const char*), for every other mix of texts: string
     *        literals, constant and writable pointers, arrays, nullptr.
     */
    template <typename Key, typename Value,
              typename = typename std::enable_if<
                  std::is_convertible<const Key&, const char*>::value &&
                  std::is_convertible<const Value&, const char*>::value>::type>
    void AddParam(const Key& key, const Value& value) {
        AddParam(static_cast<const char*>(key), static_cast<const char*>(value));
    }

    // The getters return copies, and may throw std::bad_alloc.
    std::string GetUrlParam() const;         ///< Value of "url", empty when absent.
    std::string GetHeaderParam() const;      ///< Value of "header", empty when absent.
    std::string GetDomainIP() const;         ///< Value of "domainip", empty when absent.
    std::string GetUrlPathParam() const;     ///< Value of "pathparam", empty when absent.
    std::string GetHttpProxyParam() const;   ///< Value of "httpproxy", empty when absent.
    std::string GetContentTypeParam() const; ///< Value of "contentType", empty when absent.
    std::string GetCAPathParam() const;      ///< Value of "capath", empty when absent.

    /// Stores a callback. The library never calls it: SyncUpload takes its own.
    void SetUploadCallBack(UploadCallBack callBack);
    /// Stores a user pointer. The library never reads it: SyncUpload takes its own.
    void SetUserData(void* userData);

private:
    friend struct ParamReader; // the library's reader of the keys that have no getter
    ParamMap* params_;
    UploadCallBack uploadCallBack_;
    void* userData_;
};

/**
 * @brief Tells the URL path and the method name of an action, without sending anything.
 *
 * @param action    the action to describe
 * @param path      address of a char*: receives a buffer with the path (not written when the
 *                  action is outside the catalogue, SP7_ACCESS_ACTION in DataAccessActions.h)
 * @param pathLen   receives the path's length (0 for an action outside the catalogue)
 * @param method    address of a char*: receives a buffer with "get", "post" or "postbody"
 * @param methodLen receives the method name's length
 * @return RC_OK; RC_INVALID_ARG, writing nothing, when any pointer is null.
 *
 * Release every buffer received with ReleaseData.
 */
DATAACCESS_API RESULTCODE GetErrorInfo(SP7_ACCESS_ACTION action, void* path, int* pathLen,
                                       void* method, int* methodLen);

/**
 * @brief Releases a buffer handed out by the library. Null is accepted.
 *
 * Only a buffer the library handed out and that has not been released since is taken back.
 * Any other pointer (a buffer released already, a pointer into the middle of a buffer, memory
 * the library never handed out) is left alone: nothing of it is read, freed or reused.
 * @return RC_OK, in every case.
 */
DATAACCESS_API RESULTCODE ReleaseData(void* data);

/**
 * @brief Performs the request of one action and returns the response body. Blocks.
 *
 * The URL is @p baseUrl, the action's path and the "pathparam" value, joined with nothing in
 * between. HTTP status codes are not examined: a completed transfer gives RC_OK with its body
 * (GetLastCallInfo tells the status). Calls after the first ride the connections that earlier
 * calls left open, when the server keeps them.
 *
 * @param action      the action to perform
 * @param param       the request's values; only read, and not kept after the call
 * @param response    address of a char*: receives the body buffer, zero-terminated
 * @param baseUrl     scheme, host, port and path prefix, written so that the path follows it
 * @param responseLen receives the body's length
 * @return RC_OK, RC_REQUEST_FAILED, RC_CERT_ERROR (also a key matching no "pinnedpubkey"),
 *         or RC_INVALID_ARG (nothing written or sent) when @p response, @p baseUrl or
 *         @p responseLen is null, when the "header" or "contentType" text holds a CR or LF, or
 *         when the URL's scheme (for a URL without one, the one libcurl guesses from the host
 *         name) is neither http nor https; the call details name the scheme. After any result
 *         but RC_INVALID_ARG the host
 *         holds a buffer (possibly of length 0) to release with ReleaseData. A body that would
 *         pass 2,147,483,647 bytes ends the transfer with RC_REQUEST_FAILED and hands over the
 *         bytes that fitted.
 */
DATAACCESS_API RESULTCODE SyncRequest(SP7_ACCESS_ACTION action, const CApiParam& param,
                                      void* response, const char* baseUrl, int* responseLen);

/**
 * @brief Uploads a local file as a multipart form, reporting progress. Blocks.
 *
 * The file is sent as the one part "file", streamed from disk. An action of method class 0
 * instead performs a plain GET of the URL followed directly by the "url" value.
 *
 * @param action      the action; the catalogue's upload action is SP7_V3_VARLOPRO_FILE_UPLOAD
 * @param param       the request's values ("header", "contentType", "pathparam", "url")
 * @param response    address of a char*: receives the body buffer, zero-terminated
 * @param baseUrl     as for SyncRequest; a URL without scheme goes to HTTPS
 * @param responseLen receives the body's length
 * @param filePath    the file to upload; empty sends a small fixed test part. On Windows a text
 *                    in the process's ANSI code page (UTF-8 under the UTF-8 active code page)
 * @param progress    called with (0, bytes sent, userData) while the body is sent; may be null
 * @param userData    handed back to @p progress unchanged
 * @param imageFlag   non-zero: sent as "image/jpeg"; 0: "application/octet-stream"
 * @return 0 on success; RC_INVALID_ARG (3), with no buffer, when @p response, @p baseUrl,
 *         @p responseLen or @p filePath is null, when the "header" or "contentType" text holds
 *         a CR or LF, when the URL's scheme is neither http nor https, or when libcurl finds
 *         the URL malformed; otherwise libcurl's result code
 *         of the transfer, unmapped (for example 7: no connection, 26: the file could not be
 *         read, 27: out of memory, 28: time-out or stall, 42: stopped by StopUploads, 60: the
 *         server's certificate was refused, 90: the server's key matched no "pinnedpubkey").
 *         After any result but RC_INVALID_ARG the host holds a buffer to release.
 */
DATAACCESS_API RESULTCODE SyncUpload(SP7_ACCESS_ACTION action, const CApiParam& param,
                                     void* response, const char* baseUrl, int* responseLen,
                                     const char* filePath, UploadCallBack progress, void* userData,
                                     int imageFlag);

/**
 * @brief Stops every upload that is running now.
 *
 * Each one ends with libcurl's result 42 (aborted by callback) at its next progress report,
 * within about a second, in whatever phase it is (connecting, in the TLS handshake, sending);
 * uploads started after this call run normally. May be called from any thread; it only
 * advances a lock-free atomic counter, so a signal handler may call it too.
 * @return RC_OK, also when no upload runs.
 */
DATAACCESS_API RESULTCODE StopUploads();

/**
 * @brief Ends the calls running now whose "calltag" equals @p tag byte for byte; a null @p tag
 *        ends every call running now, tagged or not.
 *
 * Each call ends within milliseconds in whatever phase it is (name lookup, connecting, TLS
 * handshake, waiting for the reply, sending or receiving a body): a request or form post with
 * RC_REQUEST_FAILED, an upload with 42; GetLastCallInfo then tells curlCode 42 and an errorText
 * saying it was cancelled. The connection of a cancelled call is closed, never reused. Calls
 * that start after CancelCalls returns run normally, also with the same tag. StopUploads keeps
 * its own meaning.
 *
 * May be called from any thread, also from inside an upload's progress callback or the trace
 * callback. Not safe in a signal handler (it takes a lock); use StopUploads there.
 * @return RC_OK, also when no call runs; RC_INVALID_ARG for an empty @p tag.
 */
DATAACCESS_API RESULTCODE CancelCalls(const char* tag);

/**
 * @brief Hands out the head of the final response of the calling thread's last SyncRequest or
 *        SyncUpload.
 *
 * The status line and the header lines as received, each ended by CRLF, without the blank line
 * that ends the head and without the body; after redirects only the last response's head; at
 * most 256 KiB (whole lines). The buffer is zero-terminated and released with ReleaseData. Only a
 * final response's head: never an interim 1xx head, never a proxy's reply to CONNECT. It is
 * empty before any call on the thread, after RC_INVALID_ARG, and when no final response arrived.
 * Threads never see each other's heads.
 *
 * @param headers address of a char*: receives the buffer
 * @param length  receives the head's length in bytes
 * @return RC_OK; RC_INVALID_ARG, writing nothing, when either argument is null;
 *         RC_REQUEST_FAILED, writing nothing, when memory for the buffer runs out.
 */
DATAACCESS_API RESULTCODE GetLastResponseHeaders(void* headers, int* length);

/**
 * @brief Tells what the last SyncRequest or SyncUpload of the calling thread did.
 *
 * Threads never see each other's records. Before any call on the thread, and after a call
 * refused before any transfer (RC_INVALID_ARG), @c curlCode is -1 and every other field 0 or
 * empty, but for a refused call's @c errorText, which names the argument (e.g. "response is
 * null", "the header text holds a line break").
 *
 * @param info set info->size to sizeof(DataAccessCallInfo) first; receives the details
 * @return RC_OK; RC_INVALID_ARG, writing nothing, when @p info is null or info->size is smaller
 *         than this structure.
 */
DATAACCESS_API RESULTCODE GetLastCallInfo(DataAccessCallInfo* info);

/**
 * @brief Receives trace lines: one call per line, without its line end.
 *
 * Lines begin with "* " (libcurl's information), "> " (a request header line sent) or "< " (a
 * response header line received); bodies are never traced. The values of Authorization,
 * Proxy-Authorization, Cookie and Set-Cookie headers read "***" in every form libcurl writes
 * them (any case, blanks before the colon, folded lines, HTTP/2's "h2h3 [name: value]" lines),
 * and so does the password of a URL ("http://user:***@host"), proxies from the environment
 * included.
 */
typedef void (*TraceCallBack)(const char* line, int length, void* userData);

/**
 * @brief Sets the one trace callback of the process, for the transfers of every thread.
 *
 * The callback runs on the thread of the transfer it traces. It may be set, replaced or turned
 * off while transfers run, also from inside the callback. Once this returns, the callback it
 * replaced is neither called again nor running on another thread (unless that thread is itself
 * inside this function, changing the callback from within it), so its user data may be freed.
 *
 * @param callBack the callback, or null to turn tracing off
 * @param userData handed to @p callBack unchanged
 * @return RC_OK.
 */
DATAACCESS_API RESULTCODE SetTraceCallBack(TraceCallBack callBack, void* userData);

/**
 * @brief The library's version and what it runs on, e.g.
 *        "LibDataAccess 1.4.0 libcurl/7.88.1 OpenSSL/3.0.17".
 * @return a static, zero-terminated text; never release it.
 */
DATAACCESS_API const char* GetVersionText();

#endif // DATAACCESS_DATAACCESS_H
