// The TLS library's errors of the calling thread.
#ifndef DATAACCESS_TLS_TLSERRORS_H
#define DATAACCESS_TLS_TLSERRORS_H

namespace dataaccess {

// Forgotten before a transfer, and asked after a failed one whether memory ran out (OpenSSL
// reports that as failed handshakes, certificates refused or text it cannot decode; libcurl
// passes on only its first words). Asking empties them. Nothing to ask for a TLS library that
// keeps no such errors.
void ForgetTlsErrors() noexcept;
bool TlsErrorsSayOutOfMemory() noexcept;

} // namespace dataaccess

#endif
