// Small socket helpers the test servers share.
#ifndef DATAACCESS_TESTSUPPORT_SOCKETS_H
#define DATAACCESS_TESTSUPPORT_SOCKETS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace testsupport {

// Reads errno, so call it before anything else that could change it.
[[noreturn]] inline void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// 127.0.0.1:port.
inline sockaddr_in Loopback(std::uint16_t port) {
    // The port is given in host byte order and converted here; 0 lets bind choose one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// An owned file descriptor, closed when its owner goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    // The source is left at -1, so only one of the two objects closes the descriptor.
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes the descriptor held, if there is one, before taking ownership of fd. Descriptor 0 is
    // a valid one, hence the test for >= 0.
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

} // namespace testsupport

#endif
