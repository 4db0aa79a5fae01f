#include "tls/TlsErrors.h"

#include <openssl/err.h>

namespace dataaccess {

void ForgetTlsErrors() noexcept {
    ERR_clear_error();
}

bool TlsErrorsSayOutOfMemory() noexcept {
    bool malloc = false;
    for (unsigned long error = ERR_get_error(); error != 0; error = ERR_get_error()) {
        malloc |= ERR_GET_REASON(error) == ERR_GET_REASON(ERR_R_MALLOC_FAILURE);
    }
    return malloc;
}

} // namespace dataaccess
