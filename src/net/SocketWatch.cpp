#include "net/SocketWatch.h"

#include "platform/Sockets.h"
#include "runtime/CurlMemory.h"

#include <algorithm>

namespace dataaccess {

namespace {

curl_socket_t OpenSocketCallback(void* user, curlsocktype, curl_sockaddr* address) {
    auto* set = static_cast<SocketSet*>(user);
    if (!MayConnect(set->resend)) {
        return CURL_SOCKET_BAD;
    }
    try {
        set->open.reserve(set->open.size() + 1); // before the socket exists: nothing to undo
    } catch (...) {
        NoteCurlMemoryFailure(); // the transfer then fails as out of memory
        return CURL_SOCKET_BAD;
    }
    const curl_socket_t socket =
        OpenSocketNotInherited(address->family, address->socktype, address->protocol);
    if (socket != CURL_SOCKET_BAD) {
        set->open.push_back(socket);
    }
    return socket;
}

int CloseSocketCallback(void* user, curl_socket_t socket) {
    auto* set = static_cast<SocketSet*>(user);
    ConnectionClosing(set->resend, socket);
    set->open.erase(std::remove(set->open.begin(), set->open.end(), socket), set->open.end());
    return CloseSocket(socket);
}

} // namespace

void WatchSockets(CURL* easy, SocketSet& set) {
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, OpenSocketCallback);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &set);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, CloseSocketCallback);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &set);
}

bool SocketsQuiet(const SocketSet& set) noexcept {
    return std::all_of(set.open.begin(), set.open.end(), SocketQuiet);
}

} // namespace dataaccess
