// Uploads: a multipart POST with one file part and progress reports.
#include "http/HeaderLines.h"
#include "runtime/BufferSlots.h"
#include "runtime/HttpTransport.h"
#include "runtime/OutOfMemory.h"
#include "http/Transfer.h"
#include "call/UploadStop.h"

#include <new>

namespace dataaccess {

namespace {

// Sent as the one part "NULL" when the upload path is empty.
constexpr char kTestPartBytes[] = "file_info\xA1\xAA\xA1\xAAqorvam";
constexpr std::size_t kTestPartLength = sizeof(kTestPartBytes) - 1;
static_assert(kTestPartLength == 19, "the fixed test part is 19 bytes");

} // namespace

CURLcode HttpTransport::HttpUploadFile(const std::string& url, const std::string& uploadPath,
                                       const std::string& headerText,
                                       const std::string& contentTypeLine, ResponseBody& response,
                                       UploadCallBack progressCallBack, void* userData,
                                       int imageFlag, const CallSettings& call) {
    ProgressContext progress{progressCallBack, userData, &g_uploadStop, g_uploadStop.Begin()};
    TransferPlan plan{url};
    ApplyCallSettings(plan, call);
    plan.caPath = call.uploadCaPath; // "capath" takes no part in uploads
    UseUploadRoute(plan, call);      // nor do "httpproxy" and "domainip"
    plan.method = Method::Post;
    plan.streams = true;
    plan.progress = &progress;
    plan.defaultHttps = true;
    Transfer transfer;
    if (const CURLcode opened = OpenTransfer(*this, transfer, plan)) {
        return opened;
    }
    try {
        transfer.headers = AppendHeaderLines(nullptr, headerText);
        transfer.headers = AppendHostLines(std::move(transfer.headers), transfer, plan);
        if (!contentTypeLine.empty()) {
            transfer.headers = AppendLine(std::move(transfer.headers), contentTypeLine);
        }
        // Without a value, libcurl leaves out its own "Expect: 100-continue".
        transfer.headers = AppendLine(std::move(transfer.headers), "Expect:");
    } catch (const std::bad_alloc&) {
        return RequestNotBuilt(transfer, "the header lines");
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
        if (curl_mime_type(part, imageFlag != 0 ? "image/jpeg" : "application/octet-stream") !=
            CURLE_OK) {
            return RequestNotBuilt(transfer, "the form's part");
        }
        curl_easy_setopt(transfer.easy.get(), CURLOPT_UPLOAD_BUFFERSIZE, kFileUploadBufferBytes);
    }
    const CURLcode result = PerformTransfer(*this, transfer, plan, response);
    // Setting the size frees libcurl's buffer: a pooled handle keeps none.
    curl_easy_setopt(transfer.easy.get(), CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
    return result;
}

} // namespace dataaccess
