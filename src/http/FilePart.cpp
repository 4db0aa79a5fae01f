#include "http/FilePart.h"

#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

namespace dataaccess {

FileSource::~FileSource() {
    if (fd >= 0) {
        CloseFile(fd);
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
    const long long got = ReadSome(source->fd, buffer, want);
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
    if (origin != SEEK_SET || offset < 0 || offset > source->size || !SeekTo(source->fd, offset)) {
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
    source->fd = OpenForReading(path);
    if (source->fd < 0) {
        return nullptr;
    }
    source->size = RegularFileSize(source->fd);
    if (source->size < 0) {
        return nullptr;
    }
    source->path = path;
    FileSource* watched = source.get();
    if (curl_mime_data_cb(part, source->size, ReadFilePart, SeekFilePart, FreeFilePart, watched) !=
        CURLE_OK) {
        errno = ENOMEM;
        return nullptr;
    }
    static_cast<void>(source.release()); // the part frees it
    if (curl_mime_filename(part, path.c_str() + FileNameStart(path)) != CURLE_OK) {
        errno = ENOMEM;
        return nullptr;
    }
    return watched;
}

} // namespace dataaccess
