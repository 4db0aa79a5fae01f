// Uploads: a multipart POST with one file part and progress reports, or a plain GET for
// method class 0.
#include "transport/Callbacks.h"
#include "transport/CommonOptions.h"
#include "transport/CurlHandles.h"
#include "transport/Dispatch.h"
#include "transport/FilePart.h"
#include "transport/HeaderLines.h"
#include "transport/HttpTransport.h"
#include "transport/TrustStore.h"

namespace dataaccess {

namespace {

// Sent as the one part "NULL" when the upload path is empty.
constexpr char kTestPartBytes[] = "file_info\xA1\xAA\xA1\xAAqorvam";
constexpr std::size_t kTestPartLength = sizeof(kTestPartBytes) - 1;
static_assert(kTestPartLength == 19, "the fixed test part is 19 bytes");

bool AddUploadPart(curl_mime* form, const std::string& uploadPath, int imageFlag,
                   FileSource& source) {
    curl_mimepart* part = curl_mime_addpart(form);
    if (uploadPath.empty()) {
        curl_mime_name(part, "NULL");
        curl_mime_filename(part, "qorvam_test.txt");
        curl_mime_data(part, kTestPartBytes, kTestPartLength);
        return true;
    }
    curl_mime_name(part, "file");
    if (!OpenFileSource(uploadPath, source)) {
        return false;
    }
    SetFilePart(part, uploadPath, source);
    curl_mime_type(part, imageFlag != 0 ? "image/jpeg" : "application/octet-stream");
    return true;
}

} // namespace

CURLcode HttpTransport::HttpUploadFile(const std::string& url, const std::string& uploadPath,
                                       const std::string& headerText,
                                       const std::string& contentTypeLine, ResponseText& response,
                                       UploadCallBack progressCallBack, void* userData,
                                       int imageFlag) {
    ProgressContext progress{progressCallBack, userData, this,
                             stopGeneration.load(std::memory_order_relaxed)};
    FileSource source;
    Transfer transfer;
    transfer.easy.reset(curl_easy_init());
    CURL* easy = transfer.easy.get();
    if (easy == nullptr) {
        return CURLE_FAILED_INIT;
    }
    transfer.headers = AppendHeaderLines(nullptr, headerText);
    if (!contentTypeLine.empty()) {
        transfer.headers = AppendLine(std::move(transfer.headers), contentTypeLine);
    }
    // Without a value, libcurl leaves out its own "Expect: 100-continue".
    transfer.headers = AppendLine(std::move(transfer.headers), "Expect:");
    transfer.form.reset(curl_mime_init(easy));
    if (!AddUploadPart(transfer.form.get(), uploadPath, imageFlag, source)) {
        return CURLE_READ_ERROR;
    }

    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers.get());
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_DEFAULT_PROTOCOL, "https");
    ApplyTrace(easy, traceEnabled);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &progress);
    HeadState head;
    ApplyReceiving(easy, response, head);
    transfer.trust = ApplyVerification(easy, nullptr);
    // Last: CURLOPT_POST set after the form would turn the request into an empty POST.
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, transfer.form.get());
    const CURLcode result = CheckHead(curl_easy_perform(easy), head);
    return source.failed ? CURLE_READ_ERROR : result;
}

int HttpTransport::DispatchUpload(const char* fullUrl, int methodClass, const char* urlText,
                                  const char* uploadPath, const char* headerText,
                                  const char* contentTypeLine, void* out, int* outLen,
                                  UploadCallBack progressCallBack, void* userData, int imageFlag) {
    if (fullUrl == nullptr || urlText == nullptr || uploadPath == nullptr || out == nullptr ||
        outLen == nullptr) {
        return RC_INVALID_ARG;
    }
    ResponseText response(responseLimit);
    CURLcode result = CURLE_OK;
    if (methodClass == 0) {
        result = HttpPlainGet(std::string(fullUrl) + urlText, response);
    } else {
        result = HttpUploadFile(fullUrl, uploadPath, OrEmpty(headerText), OrEmpty(contentTypeLine),
                                response, progressCallBack, userData, imageFlag);
    }
    CopyResponse(response.bytes, out, outLen);
    return static_cast<int>(result);
}

} // namespace dataaccess
