// Owners for c-ares objects, so each is released on every path.
#ifndef DATAACCESS_NET_ARESHANDLES_H
#define DATAACCESS_NET_ARESHANDLES_H

#include "platform/Sockets.h"

#include <ares.h>

#include <memory>
#include <type_traits>

namespace dataaccess {

struct ChannelDeleter {
    // Ends the channel's queries (their callbacks run with ARES_EDESTRUCTION) and frees it.
    void operator()(ares_channel channel) const noexcept { ares_destroy(channel); }
};
struct HostentDeleter {
    void operator()(hostent* host) const noexcept { ares_free_hostent(host); }
};

using AresChannel = std::unique_ptr<std::remove_pointer_t<ares_channel>, ChannelDeleter>;
using AresHostent = std::unique_ptr<hostent, HostentDeleter>;

} // namespace dataaccess

#endif
