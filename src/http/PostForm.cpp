// Method class 2: a multipart POST built from the form text ("url").
#include "http/FormText.h"
#include "runtime/HttpTransport.h"
#include "runtime/OutOfMemory.h"
#include "http/Transfer.h"

namespace dataaccess {

CURLcode HttpTransport::HttpPostForm(const Call& call, ResponseBody& response) {
    Transfer transfer(call, kMethodShapes[METHOD_POST_FORM]);
    if (const CURLcode opened = OpenTransfer(*this, transfer)) {
        return opened;
    }
    transfer.form.reset(curl_mime_init(transfer.easy.get()));
    if (!transfer.form) {
        return RequestNotBuilt(transfer, "the form");
    }
    for (const FormField& field : SplitFormText(*call.text)) {
        curl_mimepart* part = curl_mime_addpart(transfer.form.get());
        if (part == nullptr) {
            return RequestNotBuilt(transfer, "a part of the form");
        }
        if (!field.isFile) {
            if (curl_mime_name(part, field.name.c_str()) != CURLE_OK ||
                curl_mime_data(part, field.value.data(), field.value.size()) != CURLE_OK) {
                return RequestNotBuilt(transfer, "a field of the form");
            }
            continue;
        }
        if (field.cutAtZero) {
            // The path the host meant is not the one a C string would open.
            return FailBeforeSending(transfer, CURLE_READ_ERROR,
                                     "the filePath value holds a zero byte");
        }
        if (curl_mime_name(part, "Filedata") != CURLE_OK) {
            return RequestNotBuilt(transfer, "the file part of the form");
        }
        if (const CURLcode failed = AttachFile(transfer, part, field.value)) {
            return failed;
        }
        if (curl_mime_type(part, "application/octet-stream") != CURLE_OK) {
            return RequestNotBuilt(transfer, "the file part of the form");
        }
    }
    return PerformTransfer(*this, transfer, response);
}

} // namespace dataaccess
