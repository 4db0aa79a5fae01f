// What identifies one version of a file on disk, so that a cache can tell when it changed. One
// implementation per system (posix/, windows/).
#ifndef DATAACCESS_PLATFORM_FILEIDENTITY_H
#define DATAACCESS_PLATFORM_FILEIDENTITY_H

#include <cstdint>
#include <optional>
#include <string>

namespace dataaccess {

// The file's volume and its number there, its size, and its modification and change times as
// finely as the system keeps them (nanoseconds on Linux, 100 ns on Windows). The change time is
// set by the system on every write, rename or attribute change and cannot be restored by copy
// tools, so a file rewritten in place with its old modification time still reads as changed;
// sub-second times tell a rewrite within the same second.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    long long size = 0;
    long long modified = 0;
    long long changed = 0;

    bool operator==(const FileIdentity& o) const noexcept {
        return volume == o.volume && index == o.index && size == o.size && modified == o.modified &&
               changed == o.changed;
    }
    bool operator!=(const FileIdentity& o) const noexcept { return !(*this == o); }
};

// A file's identity, and whether it is a regular file (not a directory, device or pipe).
struct FileVersion {
    FileIdentity identity;
    bool regular = false;
};

// The version of the file at path, or of an open file (a descriptor of OpenForReading); nullopt
// with errno set when it cannot be read.
std::optional<FileVersion> VersionOfPath(const std::string& path) noexcept;
std::optional<FileVersion> VersionOfOpenFile(int fd) noexcept;

// The identity of the file at path now; nullopt when it cannot be read.
inline std::optional<FileIdentity> CurrentIdentity(const std::string& path) noexcept {
    const std::optional<FileVersion> version = VersionOfPath(path);
    if (!version) {
        return std::nullopt;
    }
    return version->identity;
}

} // namespace dataaccess

#endif
