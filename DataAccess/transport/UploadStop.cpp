#include "transport/UploadStop.h"

namespace dataaccess {

UploadStop g_uploadStop;

} // namespace dataaccess
