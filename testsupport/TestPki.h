// Certificates for HTTPS tests, made fresh in every process so that no key is ever committed.
#ifndef DATAACCESS_TESTSUPPORT_TESTPKI_H
#define DATAACCESS_TESTSUPPORT_TESTPKI_H

#include <string>

namespace testsupport {

struct CertAndKey {
    std::string certPem;
    std::string keyPem; // PKCS#8, unencrypted
};

struct TestPki {
    std::string caCertPem; // self-signed "DataAccess Test CA", the one the tests trust
    CertAndKey server;     // by the CA; SAN IP:127.0.0.1 and DNS:localhost; serverAuth
    CertAndKey otherName;  // by the CA; SAN DNS:other.invalid only, so wrong for 127.0.0.1
    CertAndKey untrusted;  // SAN as server, but issued by a second CA that nobody trusts
};

// Generated on first use, once per process (thread-safe): EC P-256 keys, SHA-256 signatures,
// valid from a day ago to 30 days ahead. Throws std::runtime_error when OpenSSL fails.
const TestPki& GetTestPki();

// Writes the bytes to a fresh file called `name` (a plain file name, no directories) inside a
// private temporary directory that is removed at process exit, and returns the file's path.
// Every call gets its own file, even for a name used before. Thread-safe.
std::string WriteTempFile(const std::string& name, const std::string& contents);

} // namespace testsupport

#endif
