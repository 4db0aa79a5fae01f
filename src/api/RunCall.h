// The common body of the C++ and the C entry points of requests and uploads: the call read and
// checked once (ReadCall.h), then run. Null param: an empty parameter set. No exception leaves.
#ifndef DATAACCESS_API_RUNCALL_H
#define DATAACCESS_API_RUNCALL_H

#include "DataAccess/DataAccess.h"

namespace dataaccess {

// SyncRequest's result.
int RunRequest(int action, const CApiParam* param, void* response, const char* baseUrl,
               int* responseLen) noexcept;

// SyncUpload's result.
int RunUpload(int action, const CApiParam* param, void* response, const char* baseUrl,
              int* responseLen, const char* filePath, UploadCallBack progress, void* userData,
              int imageFlag) noexcept;

} // namespace dataaccess

#endif
