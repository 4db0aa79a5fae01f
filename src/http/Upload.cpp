// Uploads: a multipart POST with one file part and progress reports.
#include "runtime/HttpTransport.h"
#include "runtime/OutOfMemory.h"
#include "runtime/Tunables.h"
#include "http/Transfer.h"
#include "call/UploadStop.h"

namespace dataaccess {

namespace {

// Sent as the one part "NULL" when the upload path is empty.
constexpr char kTestPartBytes[] = "file_info\xA1\xAA\xA1\xAAqorvam";
constexpr std::size_t kTestPartLength = sizeof(kTestPartBytes) - 1;
static_assert(kTestPartLength == 19, "the fixed test part is 19 bytes");

} // namespace

CURLcode HttpTransport::HttpUploadFile(const Call& call, ResponseBody& response) {
    const std::string uploadPath = call.filePath;
    ProgressContext progress{call.progress, call.userData, &g_uploadStop, g_uploadStop.Begin()};
    Transfer transfer(call, kUploadFileShape, &progress);
    if (const CURLcode opened = OpenTransfer(*this, transfer)) {
        return opened;
    }

    transfer.form.reset(curl_mime_init(transfer.easy.get()));
    curl_mimepart* part = transfer.form ? curl_mime_addpart(transfer.form.get()) : nullptr;
    if (part == nullptr) {
        return RequestNotBuilt(transfer, "the form");
    }
    if (uploadPath.empty()) {
        if (curl_mime_name(part, "NULL") != CURLE_OK ||
            curl_mime_filename(part, "qorvam_test.txt") != CURLE_OK ||
            curl_mime_data(part, kTestPartBytes, kTestPartLength) != CURLE_OK) {
            return RequestNotBuilt(transfer, "the form's part");
        }
    } else {
        if (curl_mime_name(part, "file") != CURLE_OK) {
            return RequestNotBuilt(transfer, "the form's part");
        }
        if (const CURLcode failed = AttachFile(transfer, part, uploadPath)) {
            return failed;
        }
        if (curl_mime_type(part, call.image ? "image/jpeg" : "application/octet-stream") !=
            CURLE_OK) {
            return RequestNotBuilt(transfer, "the form's part");
        }
        curl_easy_setopt(transfer.easy.get(), CURLOPT_UPLOAD_BUFFERSIZE, kUploadFileBufferBytes);
    }
    const CURLcode result = PerformTransfer(*this, transfer, response);
    // Setting the size frees libcurl's buffer: a pooled handle keeps none.
    curl_easy_setopt(transfer.easy.get(), CURLOPT_UPLOAD_BUFFERSIZE, kUploadDefaultBufferBytes);
    return result;
}

} // namespace dataaccess
