#include "call/ReadCall.h"

#include "call/ActionCatalogue.h"
#include "call/CallRecord.h"
#include "call/ParamKeys.h"
#include "call/ParamMap.h"
#include "http/HeaderLineText.h"
#include "http/MethodShapes.h"
#include "http/WebScheme.h"
#include "tls/PinnedKeys.h"

#include <cstring>
#include <optional>

namespace dataaccess {

long ParseBoundMs(const std::string& text) noexcept {
    constexpr long long kMax = 2147483647;
    if (text.empty()) {
        return 0;
    }
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + (c - '0');
        if (value > kMax) {
            return 0;
        }
    }
    return static_cast<long>(value);
}

namespace {

using Found = const std::string * [ParamReader::kKeys];

const std::string* Find(const Found& found, CallKey key) noexcept {
    return found[static_cast<unsigned>(key)];
}

const std::string& Text(const Found& found, CallKey key) noexcept {
    const std::string* text = Find(found, key);
    return text != nullptr ? *text : kNoText;
}

std::string KeyText(CallKey key) {
    return kEveryCallKey[static_cast<unsigned>(key)];
}

// The arguments an exported function was given as pointers.
const char* RefusedPointer(const Call& call, const char* baseUrl) noexcept {
    if (call.response == nullptr) {
        return "response is null";
    }
    if (call.responseLen == nullptr) {
        return "responseLen is null";
    }
    if (baseUrl == nullptr) {
        return "baseUrl is null";
    }
    if (call.upload && call.filePath == nullptr) {
        return "filePath is null";
    }
    return nullptr;
}

// A header text or content-type line must not end its line early: a CR or an LF would write
// further header lines or a second request. (Texts of a parameter set hold no zero byte.)
bool BreaksLines(const std::string& text) noexcept {
    return std::memchr(text.data(), '\r', text.size()) != nullptr ||
           std::memchr(text.data(), '\n', text.size()) != nullptr;
}

// A bound given under key: its value, or the refusal.
std::optional<std::string> ReadBound(const Found& found, CallKey key, long& bound) {
    if (const std::string* text = Find(found, key)) {
        bound = ParseBoundMs(*text);
        if (bound == 0) {
            return KeyText(key) + " must be 1 to 2147483647 milliseconds";
        }
    }
    return std::nullopt;
}

// The tag, the bounds and the keys about the network.
std::optional<std::string> ReadOptions(const Found& found, Call& call) {
    if (const std::string* tag = Find(found, CallKey::CallTag)) {
        if (tag->empty()) {
            return KeyText(CallKey::CallTag) + " must not be empty";
        }
        call.tag = tag->c_str();
    }
    if (auto refused = ReadBound(found, CallKey::TimeoutMs, call.timeoutMs)) {
        return refused;
    }
    if (auto refused = ReadBound(found, CallKey::ConnectTimeoutMs, call.connectTimeoutMs)) {
        return refused;
    }
    if (const std::string* lines = Find(found, CallKey::HeaderLines)) {
        std::string refusal = LineTextRefusal(*lines);
        if (!refusal.empty()) {
            return refusal;
        }
        call.headerLines = lines;
    }
    if (const std::string* pins = Find(found, CallKey::PinnedPubKey)) {
        std::string refusal = PinnedKeyRefusal(*pins);
        if (!refusal.empty()) {
            return refusal;
        }
        call.pinnedPubKey = pins;
    }
    if (const std::string* compressed = Find(found, CallKey::Compressed)) {
        if (*compressed != "1") {
            return KeyText(CallKey::Compressed) + " must be 1";
        }
        call.compressed = true;
    }
    return std::nullopt;
}

// Base address, action path and "pathparam" value, joined with nothing in between.
void ComposeUrl(const char* baseUrl, int action, const std::string& pathParam, Call& call) {
    const std::string_view base(baseUrl);
    const std::string_view path(ActionPathText(action));
    // Room for the query that GET, PUT and DELETE append.
    call.url.reserve(base.size() + path.size() + pathParam.size() + 1 + call.text->size());
    call.url.append(base).append(path).append(pathParam);
}

} // namespace

// Each refusal is recorded where it is decided; those of the pointers and the header texts are
// static texts, so that a call refused for them allocates nothing.
bool ReadCall(int action, const CApiParam* param, const char* baseUrl, Call& call) {
    if (const char* refused = RefusedPointer(call, baseUrl)) {
        RecordRefusal(refused);
        return false;
    }
    Found found = {};
    if (param != nullptr) {
        ParamReader::FindCallTexts(*param, found);
    }
    call.text = &Text(found, CallKey::Url);
    call.header = &Text(found, CallKey::Header);
    call.contentType = &Text(found, CallKey::ContentType);
    if (BreaksLines(*call.header)) {
        RecordRefusal("the header text holds a line break");
        return false;
    }
    if (BreaksLines(*call.contentType)) {
        RecordRefusal("the contentType text holds a line break");
        return false;
    }
    if (const auto refused = ReadOptions(found, call)) {
        RecordRefusal(*refused);
        return false;
    }
    call.methodClass = ActionMethodClass(action);
    if (call.upload) {
        // "capath", "httpproxy" and "domainip" take no part in uploads: their own keys do.
        call.dnsServers = &Text(found, CallKey::UploadDomainIp);
        call.proxy = Find(found, CallKey::UploadHttpProxy);
        call.caBundle = Text(found, CallKey::UploadCaPath).c_str();
    } else {
        call.dnsServers = &Text(found, CallKey::DomainIp);
        call.proxy = &Text(found, CallKey::HttpProxy);
        call.caBundle = Text(found, CallKey::CaPath).c_str();
    }
    ComposeUrl(baseUrl, action, Text(found, CallKey::PathParam), call);
    // Only http and https, read as the transfer will read the URL: the plain GET of an upload
    // sends its text right after the URL, a file upload without scheme goes to https; the query
    // of a request changes neither the scheme nor the host it may be guessed from.
    const bool plainGet = call.upload && call.methodClass == METHOD_GET;
    if (plainGet) {
        call.url.append(*call.text);
    }
    const std::string refusal = ForeignSchemeRefusal(call.url, call.upload && !plainGet);
    if (!refusal.empty()) {
        RecordRefusal(refusal);
        return false;
    }
    if (!call.upload && ShapeOf(call.methodClass).text == TextPlace::Query && !call.text->empty()) {
        call.url.append(1, '?').append(*call.text);
    }
    return true;
}

} // namespace dataaccess
