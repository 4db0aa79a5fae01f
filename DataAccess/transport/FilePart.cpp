#include "transport/FilePart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

namespace dataaccess {

FileSource::~FileSource() {
    if (fd >= 0) {
        ::close(fd);
    }
}

namespace {

std::size_t ReadFilePart(char* buffer, std::size_t size, std::size_t count, void* arg) {
    auto* source = static_cast<FileSource*>(arg);
    const curl_off_t left = source->size - source->offset;
    const std::size_t want = std::min<std::size_t>(size * count, static_cast<std::size_t>(left));
    if (want == 0) {
        return 0;
    }
    ssize_t got = -1;
    do {
        got = ::read(source->fd, buffer, want);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        source->failed = true; // shorter than when the upload began, or unreadable
        return CURL_READFUNC_ABORT;
    }
    source->offset += got;
    return static_cast<std::size_t>(got);
}

// libcurl rewinds a part when it sends the body again (a redirect, a retry on a fresh
// connection).
int SeekFilePart(void* arg, curl_off_t offset, int origin) {
    auto* source = static_cast<FileSource*>(arg);
    if (origin != SEEK_SET || offset < 0 || offset > source->size ||
        ::lseek(source->fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    source->offset = offset;
    return CURL_SEEKFUNC_OK;
}

void FreeFilePart(void* arg) {
    delete static_cast<FileSource*>(arg);
}

} // namespace

const FileSource* SetFilePart(curl_mimepart* part, const std::string& path) {
    std::unique_ptr<FileSource> source(new (std::nothrow) FileSource);
    if (!source) {
        errno = ENOMEM;
        return nullptr;
    }
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    source->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (source->fd < 0) {
        return nullptr;
    }
    struct stat st {};
    if (::fstat(source->fd, &st) != 0) {
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    source->size = st.st_size;
    source->path = path;
    FileSource* watched = source.get();
    if (curl_mime_data_cb(part, source->size, ReadFilePart, SeekFilePart, FreeFilePart, watched) !=
        CURLE_OK) {
        errno = ENOMEM;
        return nullptr;
    }
    static_cast<void>(source.release()); // the part frees it
    const std::size_t slash = path.find_last_of('/');
    curl_mime_filename(part, slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1);
    return watched;
}

} // namespace dataaccess
