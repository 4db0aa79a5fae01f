// How long one call may take, counted from its start: name look-ups made by the library itself
// (through "domainip") count inside the same bounds as libcurl's own connecting and transfer.
#ifndef DATAACCESS_CALL_CALLBOUNDS_H
#define DATAACCESS_CALL_CALLBOUNDS_H

#include "runtime/Tunables.h"

#include <algorithm>
#include <chrono>

namespace dataaccess {

struct CallBounds {
    std::chrono::milliseconds connect{kDefaultConnectBound}; // from the start until connected
    std::chrono::milliseconds total{0}; // the whole call; 0: none (it may stream long)
    std::chrono::seconds stall{0};      // nothing sent or received this long; 0: none
};

// The bounds of a call that began at start.
struct Deadline {
    using Clock = std::chrono::steady_clock;

    CallBounds bounds;
    Clock::time_point start = Clock::now();

    std::chrono::milliseconds Elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }
    // What is left to connect in; at least 1 ms, as libcurl reads 0 as "no bound".
    long ConnectLeftMs() const { return Left(bounds.connect); }
    // What is left of the whole call, at least 1 ms; 0 when the call has no such bound.
    long TotalLeftMs() const { return bounds.total.count() > 0 ? Left(bounds.total) : 0; }
    // What a name look-up before connecting may take: the tighter of the two.
    long LookupLeftMs() const {
        const long total = TotalLeftMs();
        return total > 0 ? std::min(ConnectLeftMs(), total) : ConnectLeftMs();
    }

private:
    long Left(std::chrono::milliseconds bound) const {
        return std::max<long>(1, static_cast<long>((bound - Elapsed()).count()));
    }
};

} // namespace dataaccess

#endif
