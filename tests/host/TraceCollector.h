// The trace lines of the calls made while a Tracing lives, each ended by "\n".
#ifndef DATAACCESS_TESTS_TRACECOLLECTOR_H
#define DATAACCESS_TESTS_TRACECOLLECTOR_H

#include <DataAccess/DataAccess.h>

#include <mutex>
#include <string>

namespace hosttest {

class Tracing {
public:
    Tracing() { SetTraceCallBack(Collect, this); }
    ~Tracing() { SetTraceCallBack(nullptr, nullptr); }
    Tracing(const Tracing&) = delete;
    Tracing& operator=(const Tracing&) = delete;
    std::string All() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return all_;
    }

private:
    static void Collect(const char* line, int length, void* self) {
        auto* tracing = static_cast<Tracing*>(self);
        const std::lock_guard<std::mutex> lock(tracing->mutex_);
        tracing->all_.append(line, static_cast<std::size_t>(length)).push_back('\n');
    }
    std::mutex mutex_;
    std::string all_;
};

} // namespace hosttest

#endif
