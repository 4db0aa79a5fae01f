// GetErrorInfo and ReleaseData: the catalogue's answers in buffers the host releases.
#include "DataAccess/DataAccess.h"
#include "call/ActionCatalogue.h"
#include "buffers/HostBuffer.h"

#include <cstring>

namespace {

// Stores a buffer of the text and its length; the length alone when memory runs out.
void HandOut(const char* text, std::size_t length, void* buffer, int* bufferLen) {
    char* copy = dataaccess::MakeHostBuffer(text, length);
    *bufferLen = copy != nullptr ? static_cast<int>(length) : 0;
    *static_cast<char**>(buffer) = copy;
}

} // namespace

RESULTCODE GetErrorInfo(SP7_ACCESS_ACTION action, void* path, int* pathLen, void* method,
                        int* methodLen) {
    if (path == nullptr || pathLen == nullptr || method == nullptr || methodLen == nullptr) {
        return RC_INVALID_ARG;
    }
    const int number = static_cast<int>(action);
    const char* actionPath = dataaccess::ActionPathText(number);
    if (*actionPath == '\0') {
        *pathLen = 0; // the host's buffer pointer keeps what it held
    } else {
        HandOut(actionPath, std::strlen(actionPath), path, pathLen);
    }
    const char* name = dataaccess::NamesOf(dataaccess::ActionMethodClass(number)).infoName;
    HandOut(name, std::strlen(name), method, methodLen);
    return RC_OK;
}

RESULTCODE ReleaseData(void* data) {
    dataaccess::FreeHostBuffer(data);
    return RC_OK;
}
