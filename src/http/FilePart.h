// Files sent as form parts: opened once, refused unless regular, streamed up to the size they
// had when the upload began. The part owns its open file: libcurl frees it with the form.
#ifndef DATAACCESS_HTTP_FILEPART_H
#define DATAACCESS_HTTP_FILEPART_H

#include <curl/curl.h>

#include <string>

namespace dataaccess {

// An open file being sent as a form part.
struct FileSource {
    std::string path;
    int fd = -1;
    curl_off_t size = 0;
    curl_off_t offset = 0;
    bool failed = false; // the file ended early or could not be read

    FileSource() = default;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    ~FileSource();
};

// Opens the file at path and makes the part stream it under the file's own name (the path's
// last component). The part owns the file from then on; the returned source may be watched for
// a failed read while the form lives. Null, with errno set, when the path names no regular file
// that can be opened (it is never opened in a way that could block) or memory runs out.
const FileSource* SetFilePart(curl_mimepart* part, const std::string& path);

} // namespace dataaccess

#endif
