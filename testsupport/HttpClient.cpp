/*
 * Sends requests over one libcurl easy handle and gathers each answer into a fresh reply. The
 * constructor sets the options that every request shares, Get and Post choose the method and body,
 * and both end in Perform, which attaches the headers, URL and reply buffers and runs the
 * transfer. Options stay on the handle, so a direct Perform call repeats whatever method was set
 * last.
 */
#include "testsupport/HttpClient.h"

#include <algorithm>

namespace testsupport {

namespace {

// libcurl set up once for the process, before any test's threads start.
struct CurlLibrary {
    CurlLibrary() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlLibrary() { curl_global_cleanup(); }
};
const CurlLibrary curlLibrary;

std::size_t AppendLine(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::vector<std::string>*>(target)->emplace_back(data, size * count);
    // libcurl aborts the transfer if a callback returns a count other than the bytes it was
    // handed.
    return size * count;
}

} // namespace

bool HttpReply::HasHeaderLine(const std::string& line) const {
    // The match is exact, case and spacing included, against the whole stored line.
    return std::find(headerLines.begin(), headerLines.end(), line + "\r\n") != headerLines.end();
}

std::size_t AppendToString(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

HttpClient::HttpClient(const std::string& caFile, long timeoutSeconds) : easy_(curl_easy_init()) {
    CURL* easy = easy_.get();
    // A null handle is kept; Perform then reports it through the reply's rc.
    if (easy == nullptr) {
        return;
    }
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, timeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, AppendToString);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, AppendLine);
    if (!caFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
    }
}

HttpReply HttpClient::Get(const std::string& url, const std::vector<std::string>& headers) {
    if (easy_) {
        // Puts the handle back to GET after an earlier Post.
        curl_easy_setopt(easy_.get(), CURLOPT_HTTPGET, 1L);
    }
    return Perform(url, headers);
}

HttpReply HttpClient::Post(const std::string& url, const std::string& body,
                           const std::vector<std::string>& headers) {
    if (easy_) {
        // The size first, so that the copy takes the zero bytes too.
        curl_easy_setopt(easy_.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy_.get(), CURLOPT_COPYPOSTFIELDS, body.data());
    }
    return Perform(url, headers);
}

HttpReply HttpClient::Perform(const std::string& url, const std::vector<std::string>& headers) {
    HttpReply reply;
    CURL* easy = easy_.get();
    if (easy == nullptr) {
        reply.rc = CURLE_FAILED_INIT;
        return reply;
    }
    dataaccess::HeaderList list;
    for (const std::string& header : headers) {
        curl_slist* longer = curl_slist_append(list.get(), header.c_str());
        if (longer == nullptr) {
            reply.rc = CURLE_OUT_OF_MEMORY;
            return reply;
        }
        // Appending to a non-empty list returns the same head, so ownership is let go first; reset
        // alone would free the list it is about to hold. On failure above, the old list is still
        // owned and is freed on return.
        static_cast<void>(list.release());
        list.reset(longer);
    }
    // With no headers this passes null, which drops the previous request's list. It precedes the
    // move below, which frees that old list.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get());
    headers_ = std::move(list); // the one the handle reads from now on
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Both targets live in this call's reply, so they must be set again for every request.
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &reply.headerLines);
    reply.rc = curl_easy_perform(easy);
    // Read even after a failed transfer: a body cut short can leave status 200 beside an error in
    // rc. It is 0 if no response arrived.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

HttpReply Fetch(const std::string& url, const std::vector<std::string>& headers,
                const std::function<void(CURL*)>& setup) {
    HttpClient client;
    if (setup && client.Handle() != nullptr) {
        setup(client.Handle());
    }
    return client.Perform(url, headers);
}

} // namespace testsupport
