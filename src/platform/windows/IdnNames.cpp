#include "platform/IdnNames.h"

namespace dataaccess {

// The Windows build's libcurl has no IDN support: a name is used as it is written.
std::string AsciiHostName(const std::string&) {
    return {};
}

} // namespace dataaccess
