// Upload progress on standard error: a live bar on a terminal, plain lines otherwise.
#ifndef DATAACCESS_TOOL_PROGRESSBAR_H
#define DATAACCESS_TOOL_PROGRESSBAR_H

#include <chrono>
#include <cstdio>
#include <string>

namespace tool {

// One bar in at most columns - 1 characters, so that redrawing it never wraps:
// "[#####.........]  25%  1.0 MiB / 4.0 MiB  2.00 MiB/s  ETA 0:02". The bar takes the room the
// figures leave, and is left out on a very narrow terminal; the figures are cut last. Without a
// total (0) there is no bar, percentage or ETA. The library counts the multipart framing as
// sent bytes too, so @p sent may pass @p total by a few hundred bytes; the bar stops at 100%.
std::string RenderBar(long long sent, long long total, double seconds, int columns);
// One plain line: "progress: <sent>/<total>".
std::string RenderPlain(long long sent, long long total);
// The remaining time as "M:SS" or "H:MM:SS"; "--:--" while no rate is known.
std::string FormatEta(long long sent, long long total, double seconds);

// The width of the terminal on @p fd; else the COLUMNS variable; else 80.
int TerminalColumns(int fd);

class ProgressBar {
public:
    ProgressBar(std::FILE* out, bool terminal, long long total);

    // Called on every progress report; redraws the bar at most ten times a second, or
    // prints a plain line at most once a second.
    void Update(long long sent);
    // The final state, once the transfer has ended; nothing when no report came.
    void Finish();

private:
    using Clock = std::chrono::steady_clock;
    void Show(long long sent, Clock::time_point now);

    std::FILE* out_;
    bool terminal_;
    long long total_;
    long long sent_ = 0;
    bool started_ = false;
    bool shown_ = false;
    Clock::time_point start_;
    Clock::time_point lastShown_;
};

} // namespace tool

#endif
