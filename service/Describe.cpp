/*
 * Turns a recorded request into the ordered JSON document the service replies with.
 * DescribeRequest cuts the path out of the target, looks it up with MatchCatalogue, and then adds
 * the headers and the body. Bodies and multipart parts both go through DescribeBytes, so they
 * report length, hash and text in the same form. Keys appear in the order they are first assigned,
 * so moving a statement changes the reply.
 */
#include "Describe.h"

#include "Catalogue.h"
#include "testsupport/Multipart.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace service {
namespace {

// Bodies and parts up to this size are shown as text as well, when they are printable ASCII.
constexpr std::size_t kTextLimit = 4096;

// Bytes from 0x80 up fail whether char is signed or not: as negative values they are below 0x20,
// otherwise they are not below 0x7f.
bool Printable(std::string_view bytes) {
    if (bytes.size() > kTextLimit) {
        return false;
    }
    for (const char c : bytes) {
        const bool visible = c >= 0x20 && c < 0x7f;
        if (!visible && c != '\t' && c != '\r' && c != '\n') {
            return false;
        }
    }
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    // Folds ASCII letters only and ignores the locale: 'M' (77) becomes 'm' (109). The size test
    // in the return comes first, so std::equal does not read past the end of text.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [&lower](char a, char b) { return lower(a) == lower(b); });
}

// Length, SHA-256 and, when readable, the text of a body or a part.
void DescribeBytes(nlohmann::ordered_json& out, std::string_view bytes, bool withText = true) {
    out["length"] = bytes.size();
    out["sha256"] = Sha256Hex(bytes);
    if (withText && !bytes.empty() && Printable(bytes)) {
        out["text"] = std::string(bytes);
    }
}

// A body that cannot be parsed gives "boundary" and "error" but no "parts"; an empty "parts" array
// is therefore not a sign of failure.
nlohmann::ordered_json DescribeMultipart(const testsupport::RecordedRequest& request,
                                         std::string_view boundary) {
    nlohmann::ordered_json out;
    out["boundary"] = std::string(boundary);
    const auto parts = testsupport::ParseMultipart(boundary, request.body);
    if (!parts) {
        out["error"] = "the body is not a well-formed multipart body";
        return out;
    }
    out["parts"] = nlohmann::ordered_json::array();
    for (const testsupport::MimePart& part : *parts) {
        nlohmann::ordered_json item;
        item["name"] = part.name;
        // An absent file name becomes null, which a reader can tell from a name that was sent
        // empty.
        item["fileName"] = part.fileName ? nlohmann::ordered_json(*part.fileName) : nullptr;
        item["contentType"] =
            part.contentType ? nlohmann::ordered_json(*part.contentType) : nullptr;
        DescribeBytes(item, part.data);
        out["parts"].push_back(std::move(item));
    }
    return out;
}

} // namespace

std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xaf gives "af". The 32 bytes of a SHA-256 make 64 characters.
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0f];
    }
    return hex;
}

std::string_view TargetPath(std::string_view target) {
    std::size_t start = 0;
    const std::size_t scheme = target.find("://");
    if (!target.empty() && target.front() != '/' && scheme != std::string_view::npos) {
        start = target.find('/', scheme + 3);
        if (start == std::string_view::npos) {
            return {};
        }
    }
    const std::size_t query = target.find('?', start);
    return target.substr(start, query == std::string_view::npos ? query : query - start);
}

nlohmann::ordered_json DescribeRequest(const testsupport::RecordedRequest& request) {
    nlohmann::ordered_json out;
    out["method"] = request.method;
    out["target"] = request.target;
    const std::string_view path = TargetPath(request.target);
    out["path"] = std::string(path);
    // Without a '?' the query is null; a target that ends in '?' gives an empty string instead.
    const std::size_t question = request.target.find('?');
    out["query"] = question == std::string::npos
                       ? nlohmann::ordered_json(nullptr)
                       : nlohmann::ordered_json(request.target.substr(question + 1));
    out["version"] = request.version;
    out["tls"] = request.tls;

    const CatalogueMatch match = MatchCatalogue(path, request.method);
    // ordered_json keeps its members in a vector, so adding a key to out can move them. This
    // reference is used up before "headers" is added, and must stay so.
    nlohmann::ordered_json& catalogue = out["catalogue"];
    catalogue["match"] = KindName(match.kind);
    if (match.kind != CatalogueMatch::Kind::None) {
        catalogue["path"] = match.path;
        catalogue["rest"] = match.rest;
        catalogue["actions"] = match.actions;
        catalogue["actionsForMethod"] = match.actionsForMethod;
    }

    nlohmann::ordered_json& headers = out["headers"];
    headers = nlohmann::ordered_json::array();
    for (const auto& [name, value] : request.headers) {
        headers.push_back({{"name", name}, {"value", value}});
    }

    const std::optional<std::string> contentType = request.Header("Content-Type");
    std::optional<std::string> boundary;
    if (contentType && StartsWithNoCase(*contentType, "multipart/")) {
        boundary = testsupport::MultipartBoundary(*contentType);
    }
    // A multipart body is shown part by part rather than as one text.
    DescribeBytes(out["body"], request.body, !boundary);
    if (boundary) {
        out["multipart"] = DescribeMultipart(request, *boundary);
    }
    return out;
}

} // namespace service
