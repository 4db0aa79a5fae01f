// The keys of 1.4 that every call reads: the upload's own proxy and DNS servers ("uploadhttpproxy",
// "uploaddomainip"), "headerlines", "pinnedpubkey" and "compressed". Checked once at the entry,
// before anything is sent.
#ifndef DATAACCESS_CALL_NETWORKOPTIONS_H
#define DATAACCESS_CALL_NETWORKOPTIONS_H

#include "call/NetworkSettings.h"

#include <string>

struct CallTexts;

namespace dataaccess {

// Reads the keys into settings, pointing at the texts. Empty when they are well formed,
// otherwise the refusal for the host, naming the key and why.
std::string ReadNetworkOptions(const CallTexts& texts, NetworkSettings& settings);

} // namespace dataaccess

#endif
