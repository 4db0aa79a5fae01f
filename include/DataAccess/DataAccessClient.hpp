/**
 * @file DataAccessClient.hpp
 * @brief A header-only C++17 layer over the C interface (DataAccessC.h), for C++ hosts of any
 *        compiler, standard library and runtime: MSVC, mingw-w64, clang with libc++, g++ with
 *        either string ABI.
 *
 * Everything here is inline code compiled into the host; only the C interface's plain types
 * (texts, ints, the opaque parameter set, DataAccessCallInfo) cross the library's boundary, so
 * the host's std::string, std::function and exceptions never meet the library's.
 *
 * @code
 * dataaccess::Params params;
 * params.Add("url", "deviceSerial=C123&channel=1");
 * dataaccess::Result reply = dataaccess::Request(33, params, "http://127.0.0.1:8080/");
 * if (reply.code == dataaccess::kOk && reply.httpStatus == 200) {
 *     use(reply.body, reply.headers.Value("Content-Type"));
 * }
 * @endcode
 *
 * Results are values, never exceptions: the only exceptions are std::bad_alloc from the standard
 * library's own allocations (strings, vectors, std::function), and an exception thrown by the
 * host's own progress function, which ends its upload and is thrown again from Upload once the
 * upload has ended. Every call blocks its thread as the C call does; objects of this layer are
 * used by one thread at a time, the free functions from any thread.
 */
#ifndef DATAACCESS_DATAACCESSCLIENT_HPP
#define DATAACCESS_DATAACCESSCLIENT_HPP

#if __cplusplus < 201703L && (!defined(_MSVC_LANG) || _MSVC_LANG < 201703L)
#error "DataAccessClient.hpp needs C++17 (MSVC: /std:c++17 or later)"
#endif

#include <DataAccess/DataAccessC.h>

#include <cstddef>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dataaccess {

/** @name Result codes
 *  Uploads return libcurl's own code in the same place after a failed transfer (7 no
 *  connection, 26 the file could not be read, 28 time-out, 42 stopped or cancelled, ...). */
///@{
inline constexpr int kOk = 0;            ///< the call did its work, whatever the HTTP status
inline constexpr int kRequestFailed = 1; ///< the transfer failed
inline constexpr int kCertError = 2;     ///< the certificate or the CA bundle was refused
inline constexpr int kInvalidArg = 3;    ///< an argument was refused; nothing was sent
///@}

namespace detail {

// An upload's result when memory runs out: libcurl's code, as SyncUpload reports it.
inline constexpr int kUploadOutOfMemory = 27;

inline bool HoldsZeroByte(std::string_view text) noexcept {
    return text.find('\0') != std::string_view::npos;
}

inline char LowerAscii(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool SameNameIgnoringCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

inline std::string_view TrimBlanks(std::string_view text) noexcept {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

/** Owns a buffer handed out by the library: it goes back through dataaccess_free. */
struct BufferRelease {
    void operator()(char* buffer) const noexcept { dataaccess_free(buffer); }
};
using Buffer = std::unique_ptr<char, BufferRelease>;

inline std::string TextOf(const Buffer& buffer, int length) {
    return buffer && length > 0 ? std::string(buffer.get(), static_cast<std::size_t>(length))
                                : std::string();
}

/** Owns a C parameter set. */
struct ParamsRelease {
    void operator()(dataaccess_params* params) const noexcept { dataaccess_params_free(params); }
};
using ParamsHandle = std::unique_ptr<dataaccess_params, ParamsRelease>;

} // namespace detail

/**
 * @brief A parameter set owning its C handle: keys and values as CApiParam takes them ("url",
 *        "header", "pathparam", "capath", "calltag", "timeoutMs", ...). Move-only.
 */
class Params {
public:
    /** An empty set. When memory runs out it holds no handle: Add returns 1, calls fail with 1. */
    Params() noexcept : handle_(dataaccess_params_new()) {}
    /** Takes over the other set's handle and values; the other set holds none. */
    Params(Params&&) noexcept = default;
    /** Frees this set's handle and takes over the other's. */
    Params& operator=(Params&&) noexcept = default;
    Params(const Params&) = delete;
    Params& operator=(const Params&) = delete;
    ~Params() = default;

    /**
     * @brief Stores a copy of @p value under @p key unless the key holds a value already (the
     *        first value stays).
     * @return 0 (also when an earlier value wins); 3, nothing stored, when @p key or @p value
     *         holds a zero byte; 1 when memory ran out in the library.
     */
    int Add(std::string_view key, std::string_view value) {
        if (!handle_) {
            return kRequestFailed;
        }
        if (detail::HoldsZeroByte(key) || detail::HoldsZeroByte(value)) {
            return kInvalidArg;
        }
        std::string ownKey(key);
        std::string ownValue(value);
        const int rc = dataaccess_params_add(handle_.get(), ownKey.c_str(), ownValue.c_str());
        if (rc == kOk) {
            pairs_.emplace_back(std::move(ownKey), std::move(ownValue));
        }
        return rc;
    }

    /** The C handle, for calls of DataAccessC.h; null when memory ran out at construction. */
    const dataaccess_params* Handle() const noexcept { return handle_.get(); }
    /** True when the set holds its C handle. */
    explicit operator bool() const noexcept { return static_cast<bool>(handle_); }

    /** The value stored under @p key (the first one given), or null. */
    const std::string* Find(std::string_view key) const noexcept {
        for (const auto& pair : pairs_) {
            if (pair.first == key) {
                return &pair.second;
            }
        }
        return nullptr;
    }

    /** The pairs stored, in the order they were added (every Add that returned 0). */
    const std::vector<std::pair<std::string, std::string>>& Pairs() const noexcept {
        return pairs_;
    }

private:
    detail::ParamsHandle handle_;
    std::vector<std::pair<std::string, std::string>> pairs_;
};

/** One header field of a response head. */
struct Header {
    std::string name;  ///< as received
    std::string value; ///< without the white space around it; a folded line joined by a space
};

/**
 * @brief The head of a response as the library received it: its status line and its fields in
 *        order of arrival. Names are compared without regard to case (ASCII), and a repeated
 *        name keeps every value.
 */
class Headers {
public:
    Headers() = default;

    /** Parses a head: a status line and header lines, each ended by CRLF (or LF). */
    explicit Headers(std::string raw) : raw_(std::move(raw)) {
        std::string_view rest = raw_;
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            if (line.empty()) {
                continue;
            }
            if (fields_.empty() && statusLine_.empty() && line.substr(0, 5) == "HTTP/") {
                statusLine_.assign(line.data(), line.size());
            } else if ((line[0] == ' ' || line[0] == '\t') && !fields_.empty()) {
                const std::string_view more = detail::TrimBlanks(line);
                std::string& value = fields_.back().value;
                if (!more.empty()) {
                    if (!value.empty()) {
                        value += ' ';
                    }
                    value.append(more.data(), more.size());
                }
            } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
                const std::string_view name = detail::TrimBlanks(line.substr(0, colon));
                const std::string_view value = detail::TrimBlanks(line.substr(colon + 1));
                fields_.push_back(Header{std::string(name), std::string(value)});
            }
        }
    }

    /** "HTTP/1.1 200 OK"; empty when no response arrived. */
    const std::string& StatusLine() const noexcept { return statusLine_; }
    /** The head's bytes as received. */
    const std::string& Raw() const noexcept { return raw_; }
    /** Every field in order of arrival. */
    const std::vector<Header>& Fields() const noexcept { return fields_; }
    /** The first field, for range-for over the fields in order. */
    std::vector<Header>::const_iterator begin() const noexcept { return fields_.begin(); }
    /** Past the last field. */
    std::vector<Header>::const_iterator end() const noexcept { return fields_.end(); }
    /** The number of fields, each repeated name counted each time. */
    std::size_t size() const noexcept { return fields_.size(); }
    /** True when the head has no field (also when no response arrived). */
    bool empty() const noexcept { return fields_.empty(); }

    /** The first value of @p name, or null when the head has no such field. */
    const std::string* Find(std::string_view name) const noexcept {
        for (const Header& field : fields_) {
            if (detail::SameNameIgnoringCase(field.name, name)) {
                return &field.value;
            }
        }
        return nullptr;
    }
    /** The first value of @p name, or @p fallback. */
    std::string Value(std::string_view name, std::string_view fallback = {}) const {
        const std::string* value = Find(name);
        return value != nullptr ? *value : std::string(fallback);
    }
    /** Every value of @p name, in order; empty when absent. */
    std::vector<std::string> All(std::string_view name) const {
        std::vector<std::string> values;
        for (const Header& field : fields_) {
            if (detail::SameNameIgnoringCase(field.name, name)) {
                values.push_back(field.value);
            }
        }
        return values;
    }
    /** True when the head has a field of @p name. */
    bool Contains(std::string_view name) const noexcept { return Find(name) != nullptr; }

private:
    std::string raw_;
    std::string statusLine_;
    std::vector<Header> fields_;
};

/** What a request or an upload returned, and what the library tells of it. */
struct Result {
    /** kOk .. kInvalidArg; for an upload that failed, libcurl's code. */
    int code = kInvalidArg;
    /** The response body (bytes, zero bytes kept); what arrived, also when the call failed. */
    std::string body;
    /** libcurl's result of the transfer; -1 when none was attempted. */
    int curlCode = -1;
    /** The final response's status; 0 when none arrived. Any status is a reply (code kOk). */
    int httpStatus = 0;
    /** libcurl's error text, or the argument refused; empty on success. */
    std::string errorText;
    /** The final response's head; empty when none arrived. */
    Headers headers;
    /** Every detail of the call: redirects, connection reuse, bytes, phase times. */
    DataAccessCallInfo info{};

    /** True when code is kOk: the call completed, whatever the HTTP status. */
    bool ok() const noexcept { return code == kOk; }
};

namespace detail {

// The calling thread's details of the call just made, and its response head.
inline Result Finish(int code, const Buffer& body, int length) {
    Result result;
    result.code = code;
    result.body = TextOf(body, length);
    result.info.size = static_cast<int>(sizeof result.info);
    if (dataaccess_last_call_info(&result.info) == kOk) {
        result.curlCode = result.info.curlCode;
        result.httpStatus = result.info.httpStatus;
        result.errorText = result.info.errorText;
    } else {
        result.info = DataAccessCallInfo{};
    }
    char* head = nullptr;
    int headLength = 0;
    if (dataaccess_last_response_headers(&head, &headLength) == kOk) {
        const Buffer owned(head);
        result.headers = Headers(TextOf(owned, headLength));
    }
    return result;
}

// A call refused before the library was asked.
inline Result Refused(int code, const char* why) {
    Result result;
    result.code = code;
    result.errorText = why;
    return result;
}

// Relays the library's progress reports to the host's function. An exception of that function
// cancels the upload by its tag and is kept to be thrown again once the call has returned: it
// must not cross the library.
struct ProgressRelay {
    const std::function<void(int)>* progress = nullptr;
    const char* tag = nullptr;
    std::exception_ptr failure;

    static void Report(int /*first*/, int sent, void* self) noexcept {
        ProgressRelay& relay = *static_cast<ProgressRelay*>(self);
        if (relay.failure) {
            return;
        }
        try {
            (*relay.progress)(sent);
        } catch (...) {
            relay.failure = std::current_exception();
            dataaccess_cancel(relay.tag);
        }
    }
};

} // namespace detail

/**
 * @brief SyncRequest through the C interface: the request of @p action (a number of the
 *        catalogue, or a SP7_ACCESS_ACTION value) against @p baseUrl. Blocks.
 */
inline Result Request(int action, const Params& params, std::string_view baseUrl) {
    if (!params) {
        return detail::Refused(kRequestFailed, "the parameter set could not be made");
    }
    if (detail::HoldsZeroByte(baseUrl)) {
        return detail::Refused(kInvalidArg, "baseUrl holds a zero byte");
    }
    const std::string base(baseUrl);
    char* body = nullptr;
    int length = 0;
    const int code = dataaccess_request(action, params.Handle(), base.c_str(), &body, &length);
    const detail::Buffer owned(body);
    return detail::Finish(code, owned, length);
}

/** The progress function of an upload: receives the bytes of the body sent so far. */
using Progress = std::function<void(int sent)>;

/**
 * @brief SyncUpload through the C interface: uploads the file at @p filePath as the one part of
 *        a multipart form to @p action's path under @p baseUrl. Blocks.
 *
 * @p progress, when given, is called on this thread with the body bytes sent so far (at most
 * 2,147,483,647). When it throws, the upload is cancelled (by the call's "calltag", or by a tag
 * of its own when @p params has none) and the exception is thrown again from here once the
 * upload has ended; it is not called again meanwhile.
 */
inline Result Upload(int action, const Params& params, std::string_view baseUrl,
                     std::string_view filePath, int imageFlag = 0, Progress progress = {}) {
    if (!params) {
        return detail::Refused(detail::kUploadOutOfMemory, "the parameter set could not be made");
    }
    if (detail::HoldsZeroByte(baseUrl) || detail::HoldsZeroByte(filePath)) {
        return detail::Refused(kInvalidArg, "baseUrl or filePath holds a zero byte");
    }
    const std::string base(baseUrl);
    const std::string file(filePath);
    detail::ProgressRelay relay;
    const dataaccess_params* handle = params.Handle();
    // A progress function that throws ends its upload alone, by a tag: the host's, or a tag
    // of this call's own on a copy of the set. The relay's address is unique among the calls
    // running now in the process.
    std::optional<Params> tagged;
    std::string ownTag;
    if (progress) {
        relay.progress = &progress;
        if (const std::string* tag = params.Find("calltag")) {
            relay.tag = tag->c_str();
        } else {
            char text[64];
            std::snprintf(text, sizeof text, "dataaccess-client-upload-%p",
                          static_cast<void*>(&relay));
            ownTag = text;
            tagged.emplace();
            for (const auto& pair : params.Pairs()) {
                if (tagged->Add(pair.first, pair.second) != kOk) {
                    return detail::Refused(detail::kUploadOutOfMemory,
                                           "the parameter set could not be copied");
                }
            }
            if (tagged->Add("calltag", ownTag) != kOk) {
                return detail::Refused(detail::kUploadOutOfMemory,
                                       "the parameter set could not be copied");
            }
            relay.tag = ownTag.c_str();
            handle = tagged->Handle();
        }
    }
    char* body = nullptr;
    int length = 0;
    const int code = dataaccess_upload(action, handle, base.c_str(), file.c_str(), imageFlag,
                                       progress ? &detail::ProgressRelay::Report : nullptr, &relay,
                                       &body, &length);
    const detail::Buffer owned(body);
    if (relay.failure) {
        std::rethrow_exception(relay.failure);
    }
    return detail::Finish(code, owned, length);
}

/**
 * @brief CancelCalls: ends every call running now whose "calltag" equals @p tag byte for byte.
 * @return 0, also when no such call runs; 3 for an empty tag or one holding a zero byte.
 */
inline int Cancel(std::string_view tag) {
    if (tag.empty() || detail::HoldsZeroByte(tag)) {
        return kInvalidArg;
    }
    const std::string own(tag);
    return dataaccess_cancel(own.c_str());
}

/** CancelCalls(nullptr): ends every call running now, tagged or not. Returns 0. */
inline int CancelAll() noexcept {
    return dataaccess_cancel(nullptr);
}

/** StopUploads: ends every upload running now with 42. Safe in a signal handler. Returns 0. */
inline int StopUploads() noexcept {
    return dataaccess_stop_uploads();
}

/** An action's place in the catalogue. */
struct ActionInfo {
    std::string path;   ///< the URL path after the base address; empty outside the catalogue
    std::string method; ///< "get", "post", "put", "delete", ... as GetErrorInfo names it
};

/** GetErrorInfo: the URL path and method name of @p action. */
inline ActionInfo GetActionInfo(int action) {
    char* path = nullptr;
    char* method = nullptr;
    int pathLength = 0;
    int methodLength = 0;
    ActionInfo info;
    if (dataaccess_action_info(action, &path, &pathLength, &method, &methodLength) == kOk) {
        const detail::Buffer ownedPath(path);
        const detail::Buffer ownedMethod(method);
        info.path = detail::TextOf(ownedPath, pathLength);
        info.method = detail::TextOf(ownedMethod, methodLength);
    }
    return info;
}

/** GetLastCallInfo: the details of the calling thread's last request or upload. */
inline DataAccessCallInfo LastCallInfo() noexcept {
    DataAccessCallInfo info{};
    info.size = static_cast<int>(sizeof info);
    if (dataaccess_last_call_info(&info) != kOk) {
        info = DataAccessCallInfo{};
    }
    return info;
}

/** GetVersionText: "LibDataAccess X.Y.Z" and the libcurl and TLS versions. */
inline std::string_view Version() noexcept {
    return dataaccess_version();
}

/** The trace function: one line of libcurl's trace, without its line end. */
using Trace = std::function<void(std::string_view line)>;

namespace detail {

struct TraceSlot {
    std::mutex lock;
    std::unique_ptr<Trace> current;

    static void Relay(const char* line, int length, void* self) noexcept {
        try {
            (*static_cast<Trace*>(self))(
                std::string_view(line, length > 0 ? static_cast<std::size_t>(length) : 0));
        } catch (...) {
            // A trace line is not worth a failed transfer; the exception must not cross the
            // library.
        }
    }
};

// Never destroyed: a call made after main (from a global destructor) may still trace.
inline TraceSlot& Traces() {
    static TraceSlot* const slot = new TraceSlot;
    return *slot;
}

} // namespace detail

/**
 * @brief SetTraceCallBack: @p trace receives every transfer's trace lines, on the transfer's
 *        thread; an empty function turns the trace off. Once this returns, the function it
 *        replaced is neither running nor called again. An exception it throws is dropped.
 * @return 0.
 */
inline int SetTrace(Trace trace) {
    std::unique_ptr<Trace> fresh;
    if (trace) {
        fresh = std::make_unique<Trace>(std::move(trace));
    }
    detail::TraceSlot& slot = detail::Traces();
    std::unique_ptr<Trace> replaced;
    {
        const std::lock_guard<std::mutex> hold(slot.lock);
        const int rc = fresh ? dataaccess_set_trace(&detail::TraceSlot::Relay, fresh.get())
                             : dataaccess_set_trace(nullptr, nullptr);
        if (rc != kOk) {
            return rc;
        }
        replaced = std::exchange(slot.current, std::move(fresh));
    }
    return kOk;
}

} // namespace dataaccess

#endif /* DATAACCESS_DATAACCESSCLIENT_HPP */
