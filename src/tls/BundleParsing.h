// Reading a PEM CA bundle file into a trust store, the way libcurl's own loading would.
#ifndef DATAACCESS_TLS_BUNDLEPARSING_H
#define DATAACCESS_TLS_BUNDLEPARSING_H

#include "platform/FileIdentity.h"
#include "tls/TrustLookup.h"

#include <string>

namespace dataaccess {

// Every certificate and CRL of the bundle in a store that also searches certDirectory (libcurl's
// hashed directory; empty: none); or why there is none.
TrustLookup ParseBundle(const std::string& bundle, const std::string& certDirectory);

// The bundle's file as it is now, when it is one that may be read (a regular file of at most
// kMaxTrustBundleBytes): an empty lookup; otherwise why not.
TrustLookup CheckBundleFile(const std::string& bundle, const FileVersion& version);

// The bundle could not be opened or looked at (errno in error): running out of memory or
// descriptors is no fault of the bundle.
TrustLookup BundleFileFailure(const std::string& bundle, int error);

} // namespace dataaccess

#endif
