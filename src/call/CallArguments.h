// The one check of what a request or an upload was called with, made before anything else: a
// refused call returns RC_INVALID_ARG, writes nothing for the host and names the argument in the
// thread's call details.
#ifndef DATAACCESS_CALL_CALLARGUMENTS_H
#define DATAACCESS_CALL_CALLARGUMENTS_H

#include "DataAccess/DataAccess.h"
#include "call/ParamMap.h"

#include <optional>
#include <string_view>

namespace dataaccess {

struct CallArguments {
    const void* response = nullptr;
    const int* responseLen = nullptr;
    const char* baseUrl = nullptr;
    bool upload = false;
    const char* filePath = nullptr;   // uploads only
    const CApiParam* param = nullptr; // null: none yet (an empty one follows)
    const CallTexts* texts = nullptr; // param's texts; null when param is
};

// Why the call cannot go on, naming the argument, or nothing when it can. The pointers come
// first, then the texts; nothing is allocated.
std::optional<std::string_view> RefusedArgument(const CallArguments& call);

// The check above; a refusal is recorded as the thread's last call, and true returned.
bool RefuseCall(const CallArguments& call);

} // namespace dataaccess

#endif
