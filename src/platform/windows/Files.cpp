#include "platform/Files.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>

#include <cerrno>
#include <climits>

namespace dataaccess {

// Binary mode: in text mode the C runtime would stop at a 0x1A byte and turn CR LF into LF.
// The path is a narrow text in the process's ANSI code page, as the C runtime takes it: UTF-8 in
// a host whose application manifest sets the UTF-8 active code page.
int OpenForReading(const std::string& path) noexcept {
    int fd = -1;
    const errno_t error =
        _sopen_s(&fd, path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, 0);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return fd;
}

long long ReadSome(int fd, char* buffer, std::size_t size) noexcept {
    return _read(fd, buffer, static_cast<unsigned>(size < INT_MAX ? size : INT_MAX));
}

bool SeekTo(int fd, long long offset) noexcept {
    return _lseeki64(fd, offset, SEEK_SET) >= 0;
}

void CloseFile(int fd) noexcept {
    _close(fd);
}

long long RegularFileSize(int fd) noexcept {
    struct _stat64 st {};
    if (_fstat64(fd, &st) != 0) {
        return -1;
    }
    if ((st.st_mode & _S_IFMT) != _S_IFREG) {
        errno = (st.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : EINVAL;
        return -1;
    }
    return st.st_size;
}

// "C:\clips\a.jpg", "clips/a.jpg" and "C:a.jpg" all name the file a.jpg.
std::size_t FileNameStart(const std::string& path) noexcept {
    const std::size_t separator = path.find_last_of("\\/:");
    return separator == std::string::npos ? 0 : separator + 1;
}

} // namespace dataaccess
