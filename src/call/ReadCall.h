// The one reading and check of what a request or an upload was called with, made before
// anything else: every refusal of the call is decided here. A refused call returns
// RC_INVALID_ARG, writes nothing for the host and names the argument or key in the thread's call
// details.
#ifndef DATAACCESS_CALL_READCALL_H
#define DATAACCESS_CALL_READCALL_H

#include "call/Call.h"

#include <string>

namespace dataaccess {

// Reads the call that the exported function began: it set the call's response, responseLen and,
// for an upload, upload, filePath, image, progress and userData as it was given them; param null
// stands for an empty parameter set. The parameter set is read in one pass and the URL composed.
// True when the call can go on. Otherwise the refusal, naming the argument or the key and why,
// is recorded as the thread's last call, and the call returns RC_INVALID_ARG. Checked in this
// order: the pointers, the header texts, the tag and bounds, the keys of the network, and last
// the URL's scheme. A call refused for a pointer or a header text allocates nothing; otherwise
// throws std::bad_alloc when memory runs out.
bool ReadCall(int action, const CApiParam* param, const char* baseUrl, Call& call);

// A bound's value: decimal digits only, 1 to 2147483647; 0 for anything else.
long ParseBoundMs(const std::string& text) noexcept;

} // namespace dataaccess

#endif
