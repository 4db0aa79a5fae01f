#include "platform/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace dataaccess {

int OpenForReading(const std::string& path) noexcept {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

long long ReadSome(int fd, char* buffer, std::size_t size) noexcept {
    ssize_t got = -1;
    do {
        got = ::read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

bool SeekTo(int fd, long long offset) noexcept {
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

void CloseFile(int fd) noexcept {
    ::close(fd);
}

long long RegularFileSize(int fd) noexcept {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    return st.st_size;
}

std::size_t FileNameStart(const std::string& path) noexcept {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

} // namespace dataaccess
