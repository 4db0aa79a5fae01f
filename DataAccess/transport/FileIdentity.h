// What identifies one version of a file on disk, so that a cache can tell when it changed.
#ifndef DATAACCESS_TRANSPORT_FILEIDENTITY_H
#define DATAACCESS_TRANSPORT_FILEIDENTITY_H

#include "platform/FileIdentity.h"

#include <optional>
#include <string>

namespace dataaccess {

// The identity of the file at path now; nullopt when it cannot be read.
inline std::optional<FileIdentity> CurrentIdentity(const std::string& path) noexcept {
    const std::optional<FileVersion> version = VersionOfPath(path);
    if (!version) {
        return std::nullopt;
    }
    return version->identity;
}

} // namespace dataaccess

#endif
