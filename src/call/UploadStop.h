// The stop state of uploads. StopUploads ends the uploads running at that moment: each upload
// notes the generation when it begins and stops at its next progress report once the generation
// has moved on; StopUploads advances it. Uploads that begin afterwards run normally, and one
// upload ending never affects another.
#ifndef DATAACCESS_CALL_UPLOADSTOP_H
#define DATAACCESS_CALL_UPLOADSTOP_H

#include <atomic>
#include <cstdint>

namespace dataaccess {

struct UploadStop {
    std::atomic<std::uint32_t> generation{0};

    // The generation an upload beginning now belongs to.
    std::uint32_t Begin() const noexcept { return generation.load(std::memory_order_relaxed); }
    // Whether StopUploads was called since the upload of that generation began.
    bool Stopped(std::uint32_t begun) const noexcept {
        return generation.load(std::memory_order_relaxed) != begun;
    }
    // Lock-free and touching nothing else, so a signal handler may call it.
    void StopAll() noexcept { generation.fetch_add(1, std::memory_order_relaxed); }
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "StopAll must be signal-safe");

// The process's one stop state. Constant-initialised: usable before the first request, after
// the transport is gone, and from a signal handler.
extern UploadStop g_uploadStop;

} // namespace dataaccess

#endif
