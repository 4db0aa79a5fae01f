/*
 * Shows how far a transfer has come, as a line redrawn in place on a terminal or as separate plain
 * lines elsewhere. Update takes the byte count and decides whether enough time has passed to draw,
 * Show picks the form and writes it, and the Render functions only build text. Finish belongs
 * after the last Update, since it draws the count that Update stored. Time runs from the first
 * Update, not from construction.
 */
#include "ProgressBar.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tool {
namespace {

constexpr int kDefaultColumns = 80;
constexpr int kMinimumBar = 10; // narrower than this, the bar says too little to be worth it
constexpr double kMiB = 1024.0 * 1024.0;
constexpr auto kTerminalInterval = std::chrono::milliseconds(100);
constexpr auto kPlainInterval = std::chrono::seconds(1);

// Formats that use fewer than three numbers are fine, as printf ignores surplus arguments; text
// beyond 127 characters is cut.
std::string Format(const char* format, double a, double b = 0.0, double c = 0.0) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

} // namespace

std::string FormatEta(long long sent, long long total, double seconds) {
    if (sent >= total) {
        return "0:00";
    }
    if (sent <= 0 || seconds <= 0.0) {
        return "--:--";
    }
    // Assumes the average rate so far holds: 1 MiB of 4 sent in 0.5 s leaves 3 * 0.5 / 1 = 1.5 s,
    // which rounds to 2 and shows as "0:02".
    const double left = static_cast<double>(total - sent) * seconds / static_cast<double>(sent);
    const long long whole = static_cast<long long>(left + 0.5);
    char text[32];
    if (whole >= 3600) {
        // 3725 seconds give 1, 62 % 60 = 2 and 5, shown as "1:02:05".
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    return text;
}

std::string RenderBar(long long sent, long long total, double seconds, int columns) {
    // One column stays free against wrapping, and at least 1 is kept so that a zero or negative
    // width cannot wrap round in the unsigned type.
    const std::size_t room = static_cast<std::size_t>(std::max(columns - 1, 1));
    const double sentMiB = static_cast<double>(sent) / kMiB;
    const std::string rate = Format("%.2f MiB/s", seconds > 0.0 ? sentMiB / seconds : 0.0);
    std::string line;
    if (total <= 0) {
        line = Format("%.1f MiB sent  ", sentMiB) + rate;
    } else {
        const double fraction =
            std::min(1.0, static_cast<double>(sent) / static_cast<double>(total));
        // floor keeps 99.9% at 99%, where the format alone would round it up to 100% before the
        // end.
        const std::string figures =
            Format(" %3.0f%%  %.1f MiB / %.1f MiB  ", std::floor(fraction * 100.0), sentMiB,
                   static_cast<double>(total) / kMiB) +
            rate + "  ETA " + FormatEta(sent, total, seconds);
        const std::size_t frame = figures.size() + 2; // the brackets
        // In 80 columns the room is 79; figures of 46 characters plus brackets make 48, leaving a
        // bar of 31, of which 25% fills 7.
        if (room >= frame + kMinimumBar) {
            const std::size_t width = room - frame;
            const auto filled = static_cast<std::size_t>(fraction * static_cast<double>(width));
            line =
                "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]" + figures;
        } else {
            // Drops the leading space that only set the figures apart from the bar.
            line = figures.substr(1);
        }
    }
    return line.size() > room ? line.substr(0, room) : line;
}

std::string RenderPlain(long long sent, long long total) {
    return "progress: " + std::to_string(sent) + "/" + std::to_string(total);
}

int TerminalColumns(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    if (const char* text = std::getenv("COLUMNS")) {
        int value = 0;
        const char* end = text + std::strlen(text);
        // The whole of COLUMNS must be a positive number that fits an int; "80x" falls through to
        // the default.
        const auto [last, error] = std::from_chars(text, end, value);
        if (error == std::errc() && last == end && value > 0) {
            return value;
        }
    }
    return kDefaultColumns;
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
    // The first report is drawn at once, with no time elapsed, so its rate reads 0.00.
    if (!shown_ || now - lastShown_ >= interval) {
        Show(sent, now);
    }
}

void ProgressBar::Finish() {
    if (!started_) {
        return;
    }
    // Draws regardless of the interval, because the last Update may have stored a count without
    // showing it.
    Show(sent_, Clock::now());
    // The redrawn line has no line end of its own; without this, later output would start on it.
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
        // Asked at every redraw: the terminal may have been resized. "\033[K" clears what a
        // longer earlier line left at the end.
        const int columns = TerminalColumns(fileno(out_));
        std::fprintf(out_, "\r%s\033[K", RenderBar(sent, total_, seconds, columns).c_str());
    } else {
        std::fprintf(out_, "%s\n", RenderPlain(sent, total_).c_str());
    }
    std::fflush(out_);
}

} // namespace tool
