// One large response and the peak memory it costs, measured in a process of its own: this
// program run again with --big-response-child. A fresh process holds no memory that earlier
// benchmarks freed, which the body could otherwise reuse unseen, so the growth of its peak
// resident size is what the transfer itself took.
#ifndef DATAACCESS_BENCH_BIGRESPONSE_H
#define DATAACCESS_BENCH_BIGRESPONSE_H

#include <cstddef>
#include <string>

namespace bench {

struct BigReading {
    std::string failure;        // empty when the body arrived whole and the reading is sound
    double seconds = 0;         // the transfer alone
    double peakGrowthBytes = 0; // peak resident size during the transfer over the size before it
};

// Runs the child: a small GET of `base` first (so that one-time set-up is not counted), then a
// GET of `bytes` pattern bytes from the test server at `base`, by the library or by raw libcurl
// into one std::string.
BigReading MeasureBigResponse(bool library, const std::string& base, std::size_t bytes);

// The child's side, when argv[1] is "--big-response-child": makes the transfers and prints its
// reading on standard output. Returns the process's exit status; -1 when argv does not ask for
// the child.
int BigResponseChild(int argc, char** argv);

} // namespace bench

#endif
