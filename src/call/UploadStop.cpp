#include "call/UploadStop.h"

namespace dataaccess {

UploadStop g_uploadStop;

} // namespace dataaccess
