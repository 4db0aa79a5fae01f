// Method class 2: a multipart POST built from the form text.
#include "transport/Callbacks.h"
#include "transport/CommonOptions.h"
#include "transport/CurlHandles.h"
#include "transport/FilePart.h"
#include "transport/FormText.h"
#include "transport/HttpTransport.h"
#include "transport/TrustStore.h"

#include <memory>
#include <vector>

namespace dataaccess {

CURLcode HttpTransport::HttpPostForm(const std::string& url, const std::string& dnsServers,
                                     const std::string& proxy, const std::string& formText,
                                     ResponseText& response, const char* caPath) {
    std::vector<std::unique_ptr<FileSource>> files; // outlive the transfer that reads them
    Transfer transfer;
    transfer.easy.reset(curl_easy_init());
    CURL* easy = transfer.easy.get();
    if (easy == nullptr) {
        return CURLE_FAILED_INIT;
    }
    transfer.form.reset(curl_mime_init(easy));
    for (const FormField& field : SplitFormText(formText)) {
        curl_mimepart* part = curl_mime_addpart(transfer.form.get());
        if (field.isFile) {
            curl_mime_name(part, "Filedata");
            files.push_back(std::make_unique<FileSource>());
            if (!OpenFileSource(field.value, *files.back())) {
                return CURLE_READ_ERROR;
            }
            SetFilePart(part, field.value, *files.back());
            curl_mime_type(part, "application/octet-stream");
        } else {
            curl_mime_name(part, field.name.c_str());
            curl_mime_data(part, field.value.data(), field.value.size());
        }
    }
    ApplyTrace(easy, traceEnabled);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    HeadState head;
    ApplyReceiving(easy, response, head);
    transfer.trust = ApplyVerification(easy, caPath);
    ApplyRouting(easy, dnsServers, proxy);
    // Last, so that no later option turns the request into another kind of POST.
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, transfer.form.get());
    const CURLcode result = CheckHead(curl_easy_perform(easy), head);
    for (const auto& file : files) {
        if (file->failed) {
            return CURLE_READ_ERROR;
        }
    }
    return result;
}

} // namespace dataaccess
