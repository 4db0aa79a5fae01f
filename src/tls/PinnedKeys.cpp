#include "tls/PinnedKeys.h"

#include "platform/Files.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace dataaccess {

namespace {

constexpr std::string_view kSha256 = "sha256//";
// libcurl reads at most this much of a key file.
constexpr long long kLargestKeyFile = 1024 * 1024;
constexpr std::string_view kPemBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kPemEnd = "-----END PUBLIC KEY-----";

bool IsBase64Char(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// The base64 form of 32 bytes as libcurl writes it to compare: 43 characters, the last of them
// carrying 4 bits (its 2 low bits zero), then one "=".
bool IsDigest(std::string_view text) noexcept {
    if (text.size() != 44 || text[43] != '=') {
        return false;
    }
    for (std::size_t i = 0; i < 43; ++i) {
        if (!IsBase64Char(text[i])) {
            return false;
        }
    }
    constexpr std::string_view kLastChars = "AEIMQUYcgkosw048"; // values with 2 low bits zero
    return kLastChars.find(text[42]) != std::string_view::npos;
}

std::string DigestRefusal(std::string_view text) {
    std::size_t number = 0;
    while (true) {
        const std::size_t semicolon = text.find(';');
        const std::string_view entry = text.substr(0, semicolon);
        ++number;
        if (entry.substr(0, kSha256.size()) != kSha256 || !IsDigest(entry.substr(kSha256.size()))) {
            return "pinnedpubkey entry " + std::to_string(number) +
                   " is not sha256// and the base64 of a 32-byte digest";
        }
        if (semicolon == std::string_view::npos) {
            return {};
        }
        text.remove_prefix(semicolon + 1);
    }
}

// The whole file, or why it cannot be read.
bool ReadKeyFile(const std::string& path, std::string& bytes, std::string& why) {
    const int fd = OpenForReading(path);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    const long long size = RegularFileSize(fd);
    bool read = size > 0 && size <= kLargestKeyFile;
    if (size < 0) {
        why = std::strerror(errno);
    } else if (!read) {
        why = size == 0 ? "it is empty" : "it is larger than 1 MiB";
    }
    if (read) {
        bytes.resize(static_cast<std::size_t>(size));
        std::size_t at = 0;
        while (at < bytes.size()) {
            const long long got = ReadSome(fd, &bytes[at], bytes.size() - at);
            if (got <= 0) {
                why = got < 0 ? std::strerror(errno) : "it ended early";
                read = false;
                break;
            }
            at += static_cast<std::size_t>(got);
        }
    }
    CloseFile(fd);
    return read;
}

bool IsPemKey(std::string_view bytes) {
    const std::size_t begin = bytes.find(kPemBegin);
    if (begin == std::string_view::npos) {
        return false;
    }
    const std::size_t body = begin + kPemBegin.size();
    const std::size_t end = bytes.find(kPemEnd, body);
    if (end == std::string_view::npos) {
        return false;
    }
    std::size_t characters = 0;
    for (std::size_t i = body; i < end; ++i) {
        const char c = bytes[i];
        if (IsBase64Char(c) || c == '=') {
            ++characters;
        } else if (c != '\n' && c != '\r' && c != ' ' && c != '\t') {
            return false;
        }
    }
    return characters > 0 && characters % 4 == 0;
}

// One DER SEQUENCE that spans the whole file, as a SubjectPublicKeyInfo is.
bool IsDerKey(std::string_view bytes) noexcept {
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0x30) {
        return false;
    }
    const auto first = static_cast<unsigned char>(bytes[1]);
    std::size_t header = 2;
    std::size_t length = first;
    if (first & 0x80) {
        const std::size_t count = first & 0x7f;
        if (count == 0 || count > 4 || bytes.size() < 2 + count) {
            return false;
        }
        length = 0;
        for (std::size_t i = 0; i < count; ++i) {
            length = length << 8 | static_cast<unsigned char>(bytes[2 + i]);
        }
        header += count;
    }
    return header + length == bytes.size();
}

} // namespace

std::string PinnedKeyRefusal(const std::string& text) {
    if (text.empty()) {
        return "pinnedpubkey must not be empty";
    }
    if (text.compare(0, kSha256.size(), kSha256) == 0) {
        return DigestRefusal(text);
    }
    std::string bytes;
    std::string why;
    if (!ReadKeyFile(text, bytes, why)) {
        return "pinnedpubkey file " + text + " cannot be read: " + why;
    }
    if (!IsPemKey(bytes) && !IsDerKey(bytes)) {
        return "pinnedpubkey file " + text + " holds no PEM or DER public key";
    }
    return {};
}

} // namespace dataaccess
