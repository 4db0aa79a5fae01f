// Owners for the raw libcurl objects of the benchmarks and their tests.
#ifndef DATAACCESS_BENCH_CURLOWNERS_H
#define DATAACCESS_BENCH_CURLOWNERS_H

#include <curl/curl.h>

#include <memory>

namespace bench {

struct EasyDeleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

} // namespace bench

#endif
