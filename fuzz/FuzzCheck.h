// The check used by the fuzz targets: a violated property prints itself and aborts, so
// libFuzzer keeps the input as a crash artifact.
#ifndef DATAACCESS_FUZZ_FUZZCHECK_H
#define DATAACCESS_FUZZ_FUZZCHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property violated: %s\n", __FILE__, __LINE__,             \
                         #condition);                                                              \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

#endif
