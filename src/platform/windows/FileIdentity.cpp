#include "platform/FileIdentity.h"

#include <windows.h>

#include <io.h>

#include <cerrno>

namespace dataaccess {

namespace {

long long Ticks(const FILETIME& t) noexcept {
    return static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                  t.dwLowDateTime);
}

void SetErrnoFrom(DWORD error) noexcept {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        errno = EACCES;
        break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        errno = ENOMEM;
        break;
    case ERROR_TOO_MANY_OPEN_FILES:
        errno = EMFILE;
        break;
    default:
        errno = EIO;
        break;
    }
}

// The volume's serial number, the file's index on it, its size and its last write time
// (GetFileInformationByHandle), and its change time (FileBasicInfo): the C runtime's status
// has whole seconds only, and no index.
std::optional<FileVersion> VersionOfHandle(HANDLE handle) noexcept {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandle(handle, &info) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        SetErrnoFrom(GetLastError());
        return std::nullopt;
    }
    FileVersion version;
    version.identity.volume = info.dwVolumeSerialNumber;
    version.identity.index =
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    version.identity.size = static_cast<long long>(
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    version.identity.modified = Ticks(info.ftLastWriteTime);
    version.identity.changed = basic.ChangeTime.QuadPart;
    version.regular = GetFileType(handle) == FILE_TYPE_DISK &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return version;
}

} // namespace

// The path is a narrow text in the process's ANSI code page, as the C runtime takes it. Opened
// for its attributes only, shared with every other use; a directory opens too.
std::optional<FileVersion> VersionOfPath(const std::string& path) noexcept {
    const HANDLE handle = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetErrnoFrom(GetLastError());
        return std::nullopt;
    }
    std::optional<FileVersion> version = VersionOfHandle(handle);
    const int error = errno;
    CloseHandle(handle);
    errno = error;
    return version;
}

std::optional<FileVersion> VersionOfOpenFile(int fd) noexcept {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return std::nullopt;
    }
    return VersionOfHandle(handle);
}

} // namespace dataaccess
