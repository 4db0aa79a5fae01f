// What identifies one version of a file on disk, so that a cache can tell when it changed.
#ifndef DATAACCESS_TRANSPORT_FILEIDENTITY_H
#define DATAACCESS_TRANSPORT_FILEIDENTITY_H

#include "platform/Files.h"

#include <sys/stat.h>

#include <optional>
#include <string>

namespace dataaccess {

// Device, inode, size and the modification and change times to the nanosecond. The change time
// is set by the kernel on every write, rename or chmod and cannot be restored by copy tools, so
// a file rewritten in place with its old modification time still reads as changed.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileIdentity Of(const struct stat& st) noexcept {
        return FileIdentity{st.st_dev, st.st_ino, st.st_size, ModifiedTime(st), ChangedTime(st)};
    }
    bool operator==(const FileIdentity& o) const noexcept {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
    bool operator!=(const FileIdentity& o) const noexcept { return !(*this == o); }
};

// The identity of the file at path now; nullopt when it cannot be stat'ed.
inline std::optional<FileIdentity> CurrentIdentity(const std::string& path) noexcept {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileIdentity::Of(st);
}

} // namespace dataaccess

#endif
