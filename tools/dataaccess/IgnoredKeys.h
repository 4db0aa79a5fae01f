// The keys a kind of call does not read: the library passes them over without a word, so the
// tool warns about each one given, and goes on with the call.
#ifndef DATAACCESS_TOOL_IGNOREDKEYS_H
#define DATAACCESS_TOOL_IGNOREDKEYS_H

#include <string>
#include <vector>

namespace tool {

// In the order of LibraryKey::readBy (Params.h).
enum class CallKind {
    Request,   // SyncRequest of every method class but the form post
    FormPost,  // SyncRequest of METHOD_POST_FORM
    Upload,    // SyncUpload of a file
    UploadGet, // SyncUpload of a METHOD_GET action: the plain GET
};

CallKind KindOfCall(bool upload, int action);

// One line for each key of the pairs that the kind of call ignores, naming the key (and the one
// it reads in its place, if any).
std::vector<std::string> IgnoredKeyWarnings(const std::vector<std::string>& pairs, CallKind kind);

} // namespace tool

#endif
