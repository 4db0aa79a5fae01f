// Method class 2: a multipart POST built from the form text.
#include "transport/Callbacks.h"
#include "transport/CurlHandles.h"
#include "transport/FormText.h"
#include "transport/HttpTransport.h"
#include "transport/TrustStore.h"

namespace dataaccess {

CURLcode HttpTransport::HttpPostForm(const std::string& url, const std::string& dnsServers,
                                     const std::string& proxy, const std::string& formText,
                                     ResponseText& response, const char* caPath) {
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
            curl_mime_filedata(part, field.value.c_str());
            curl_mime_type(part, "application/octet-stream");
        } else {
            curl_mime_name(part, field.name.c_str());
            curl_mime_data(part, field.value.data(), field.value.size());
        }
    }
    ApplyTrace(easy, traceEnabled);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    transfer.trust = ApplyVerification(easy, caPath);
    if (!dnsServers.empty()) {
        curl_easy_setopt(easy, CURLOPT_DNS_SERVERS, dnsServers.c_str());
    }
    if (!proxy.empty()) {
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    }
    // Last, so that no later option turns the request into another kind of POST.
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, transfer.form.get());
    return curl_easy_perform(easy);
}

} // namespace dataaccess
