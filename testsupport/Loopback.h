// The address of a port on 127.0.0.1, for the servers and relays that listen there and the
// clients that connect to them.
#ifndef DATAACCESS_TESTSUPPORT_LOOPBACK_H
#define DATAACCESS_TESTSUPPORT_LOOPBACK_H

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

namespace testsupport {

inline sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace testsupport

#endif
