#include "platform/SystemProxy.h"

namespace dataaccess {

std::optional<std::string> SystemProxyFor(const std::string&, const std::string&,
                                          const std::string&) {
    // The system's proxy settings here are the environment's proxy variables, which libcurl
    // reads itself when it is given no proxy.
    return std::nullopt;
}

} // namespace dataaccess
