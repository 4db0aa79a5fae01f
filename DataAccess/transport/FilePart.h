// Files sent as form parts: opened once, refused unless regular, streamed up to the size they
// had when the upload began.
#ifndef DATAACCESS_TRANSPORT_FILEPART_H
#define DATAACCESS_TRANSPORT_FILEPART_H

#include <curl/curl.h>

#include <string>

namespace dataaccess {

// A file sent as a form part: opened once as a regular file, read up to the size it had then.
struct FileSource {
    int fd = -1;
    curl_off_t size = 0;
    curl_off_t offset = 0;
    bool failed = false; // the file ended early or could not be read
    FileSource() = default;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    ~FileSource();
};
// False when the path names no regular file that can be opened.
bool OpenFileSource(const std::string& path, FileSource& source);
// Makes the part stream the source, named after the path's last component.
void SetFilePart(curl_mimepart* part, const std::string& path, FileSource& source);

} // namespace dataaccess

#endif
