#include "platform/IdnNames.h"

#include <idn2.h>

#include <cstdint>
#include <memory>

namespace dataaccess {

namespace {
struct Idn2Free {
    void operator()(char* text) const noexcept { idn2_free(text); }
};
} // namespace

std::string AsciiHostName(const std::string& utf8) {
    // The UTF-8 entry point of libidn2 does not go through the locale, as libcurl's does.
    std::uint8_t* converted = nullptr;
    if (idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(utf8.c_str()), &converted,
                       IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK) {
        return {};
    }
    const std::unique_ptr<char, Idn2Free> owned(reinterpret_cast<char*>(converted));
    return owned.get();
}

} // namespace dataaccess
