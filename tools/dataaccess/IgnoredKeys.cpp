#include "IgnoredKeys.h"

#include "Catalogue.h"
#include "Params.h"

#include <optional>

namespace tool {

namespace {

const char* KindName(CallKind kind) {
    switch (kind) {
    case CallKind::Request:
        return "requests";
    case CallKind::FormPost:
        return "form posts";
    case CallKind::Upload:
        return "uploads";
    case CallKind::UploadGet:
        return "an upload's plain GET";
    }
    return "this call";
}

bool ReadBy(const LibraryKey& known, CallKind kind) {
    return known.readBy[static_cast<unsigned>(kind)];
}

// The key of that meaning which the kind of call reads in place of an ignored one; null: none.
const char* ReadInstead(const LibraryKey& ignored, CallKind kind) {
    if (const LibraryKey* replaced = FindLibraryKey(ignored.replaces)) {
        if (ReadBy(*replaced, kind)) {
            return replaced->key;
        }
    }
    for (const LibraryKey& known : kLibraryKeys) {
        if (ignored.key == std::string(known.replaces) && ReadBy(known, kind)) {
            return known.key;
        }
    }
    return nullptr;
}

} // namespace

CallKind KindOfCall(bool upload, int action) {
    const bool known = action >= 0 && action <= kLastAction;
    const MethodClass methodClass = known ? kActionNames[action].methodClass : METHOD_GET;
    if (upload) {
        return methodClass == METHOD_GET ? CallKind::UploadGet : CallKind::Upload;
    }
    return methodClass == METHOD_POST_FORM ? CallKind::FormPost : CallKind::Request;
}

std::vector<std::string> IgnoredKeyWarnings(const std::vector<std::string>& pairs, CallKind kind) {
    std::vector<std::string> warnings;
    for (const std::string& text : pairs) {
        const std::optional<KeyValue> pair = SplitKeyValue(text);
        if (!pair) {
            continue;
        }
        const LibraryKey* known = FindLibraryKey(pair->key);
        if (known == nullptr || ReadBy(*known, kind)) {
            continue;
        }
        std::string warning = "parameter '" + pair->key + "' is ignored by " + KindName(kind);
        if (const char* instead = ReadInstead(*known, kind)) {
            warning += std::string(" (they read '") + instead + "')";
        }
        warnings.push_back(warning);
    }
    return warnings;
}

} // namespace tool
