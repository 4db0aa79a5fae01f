#include "ProgressBar.h"

#include <algorithm>

namespace tool {
namespace {

constexpr int kBarWidth = 30;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr auto kTerminalInterval = std::chrono::milliseconds(100);
constexpr auto kPlainInterval = std::chrono::seconds(1);

} // namespace

std::string RenderBar(long long sent, long long total, double seconds) {
    const double sentMiB = static_cast<double>(sent) / kMiB;
    const double rate = seconds > 0.0 ? sentMiB / seconds : 0.0;
    char text[128];
    if (total <= 0) {
        std::snprintf(text, sizeof text, "%.1f MiB sent  %.2f MiB/s", sentMiB, rate);
        return text;
    }
    const double fraction = std::min(1.0, static_cast<double>(sent) / static_cast<double>(total));
    const int filled = static_cast<int>(fraction * kBarWidth);
    std::snprintf(text, sizeof text, "] %3d%%  %.1f MiB / %.1f MiB  %.2f MiB/s",
                  static_cast<int>(fraction * 100.0), sentMiB, static_cast<double>(total) / kMiB,
                  rate);
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + text;
}

std::string RenderPlain(long long sent, long long total) {
    return "progress: " + std::to_string(sent) + "/" + std::to_string(total);
}

ProgressBar::ProgressBar(std::FILE* out, bool terminal, long long total)
    : out_(out), terminal_(terminal), total_(total) {}

void ProgressBar::Update(long long sent) {
    const Clock::time_point now = Clock::now();
    if (!started_) {
        started_ = true;
        start_ = now;
    }
    sent_ = sent;
    const Clock::duration interval =
        terminal_ ? Clock::duration(kTerminalInterval) : Clock::duration(kPlainInterval);
    if (!shown_ || now - lastShown_ >= interval) {
        Show(sent, now);
    }
}

void ProgressBar::Finish() {
    if (!started_) {
        return;
    }
    Show(sent_, Clock::now());
    if (terminal_) {
        std::fputc('\n', out_);
        std::fflush(out_);
    }
}

void ProgressBar::Show(long long sent, Clock::time_point now) {
    shown_ = true;
    lastShown_ = now;
    if (terminal_) {
        const double seconds = std::chrono::duration<double>(now - start_).count();
        // "\033[K" clears what a longer earlier line left at the end.
        std::fprintf(out_, "\r%s\033[K", RenderBar(sent, total_, seconds).c_str());
    } else {
        std::fprintf(out_, "%s\n", RenderPlain(sent, total_).c_str());
    }
    std::fflush(out_);
}

} // namespace tool
