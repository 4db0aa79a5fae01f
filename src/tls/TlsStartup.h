// OpenSSL's start-up, before libcurl's global initialisation.
#ifndef DATAACCESS_TLS_TLSSTARTUP_H
#define DATAACCESS_TLS_TLSSTARTUP_H

namespace dataaccess {

// Starts OpenSSL with the options of this system (platform/Process.h) and looks at the result:
// libcurl 7.88 does not, and a start-up that failed for memory (the default library context or
// the random generator not made) leaves state that the first TLS connection or form boundary
// dereferences. false when it failed: libcurl must then not be started. Steps that OpenSSL runs
// once keep their failure for the rest of the process; every later call then fails here in the
// same way instead of crashing.
bool PrepareTlsLibrary() noexcept;

} // namespace dataaccess

#endif
