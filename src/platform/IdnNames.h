// Internationalised host names in the ASCII form (IDNA 2008, punycode) that DNS and libcurl's
// connections use, converted from UTF-8 whatever the process's locale.
#ifndef DATAACCESS_PLATFORM_IDNNAMES_H
#define DATAACCESS_PLATFORM_IDNNAMES_H

#include <string>

namespace dataaccess {

// The ASCII form of a UTF-8 host name that holds other characters; empty when it cannot be
// converted here (an invalid name, or no conversion on this platform). May throw when memory
// runs out.
std::string AsciiHostName(const std::string& utf8);

} // namespace dataaccess

#endif
