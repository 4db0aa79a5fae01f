// Threads that run the same work in a loop while a test does something else.
#ifndef DATAACCESS_TESTS_THREADLOOPS_H
#define DATAACCESS_TESTS_THREADLOOPS_H

#include <atomic>
#include <thread>
#include <vector>

namespace hosttest {

// `threads` threads, each running `work` at most `limit` times, until the object goes.
class Loops {
public:
    template <typename Work> Loops(int threads, int limit, Work work) {
        for (int t = 0; t < threads; ++t) {
            threads_.emplace_back([this, limit, work] {
                for (int i = 0; i < limit && !stop_.load(); ++i) {
                    work();
                }
            });
        }
    }
    ~Loops() {
        stop_.store(true);
        for (std::thread& t : threads_) {
            t.join();
        }
    }
    Loops(const Loops&) = delete;
    Loops& operator=(const Loops&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

} // namespace hosttest

#endif
