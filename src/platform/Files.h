// Files as the transport reads them: the files sent as form parts and the trust bundles (what
// tells one version of a file from the next: platform/FileIdentity.h). One implementation per
// system (posix/, windows/).
#ifndef DATAACCESS_PLATFORM_FILES_H
#define DATAACCESS_PLATFORM_FILES_H

#include <sys/stat.h>

#include <cstddef>
#include <ctime>
#include <string>

namespace dataaccess {

// Opens the file at path for reading its bytes unchanged: binary, not inherited by child
// processes, shared with other programs, and without waiting (a FIFO opens at once). -1 with
// errno set when it cannot be opened.
int OpenForReading(const std::string& path) noexcept;
// Reads up to size bytes at the file's position, again when interrupted by a signal: the count
// read, 0 at the end, -1 with errno set.
long long ReadSome(int fd, char* buffer, std::size_t size) noexcept;
// Moves the file's position to offset bytes from its start.
bool SeekTo(int fd, long long offset) noexcept;
void CloseFile(int fd) noexcept;
// The size of the open file when it is a regular file; -1 with errno set otherwise (EISDIR for
// a directory, EINVAL for other kinds).
long long RegularFileSize(int fd) noexcept;
// Where the file's own name begins in path: after the last separator the system knows.
std::size_t FileNameStart(const std::string& path) noexcept;

} // namespace dataaccess

#endif
