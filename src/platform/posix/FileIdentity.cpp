#include "platform/FileIdentity.h"

#include <sys/stat.h>

namespace dataaccess {

namespace {

long long Nanoseconds(const timespec& t) noexcept {
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

FileVersion VersionOf(const struct stat& st) noexcept {
    FileVersion version;
    version.identity =
        FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     st.st_size, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
    version.regular = S_ISREG(st.st_mode);
    return version;
}

} // namespace

std::optional<FileVersion> VersionOfPath(const std::string& path) noexcept {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return VersionOf(st);
}

std::optional<FileVersion> VersionOfOpenFile(int fd) noexcept {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return std::nullopt;
    }
    return VersionOf(st);
}

} // namespace dataaccess
