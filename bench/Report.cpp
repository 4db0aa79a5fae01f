/*
 * Collects table lines and target verdicts in two strings, so the targets print after the tables
 * whatever the order of the calls. NaN stands for a missing figure and passes through Ratio to the
 * output, where Figure shows a dash and Target a miss.
 */
#include "Report.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace bench {

const double kNotMeasured = std::numeric_limits<double>::quiet_NaN();

bool Measured(double value) {
    return !std::isnan(value);
}

std::string Figure(double value, const char* format) {
    if (!Measured(value) || value < 0) {
        return "-";
    }
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

double Ratio(double a, double b) {
    // NaN > 0 is false, so a missing operand gives a missing ratio, as does a zero.
    return a > 0 && b > 0 ? a / b : kNotMeasured;
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return kNotMeasured;
    }
    // An even count takes the upper middle value: {4, 1, 3, 2} gives index 2, so 3.
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

void Report::Line(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    text += line;
    // Added outside the buffer, so a line cut at 511 characters still ends.
    text += '\n';
}

void Report::Target(const std::string& what, double value, Limit limit, double bound,
                    const char* format) {
    char line[512];
    if (!Measured(value)) {
        std::snprintf(line, sizeof line, "  %-72s %12s  MISS (not measured)\n", what.c_str(), "-");
    } else {
        // Bounds are inclusive and the unrounded value is judged: 1.304 against AtMost 1.3 shows
        // as 1.30 with "%.2f" yet is a MISS.
        const bool met = limit == Limit::AtMost    ? value <= bound
                         : limit == Limit::AtLeast ? value >= bound
                                                   : std::fabs(value) <= bound;
        char shown[64];
        std::snprintf(shown, sizeof shown, format, value);
        std::snprintf(line, sizeof line, "  %-72s %12s  %s\n", what.c_str(), shown,
                      met ? "PASS" : "MISS");
    }
    targets += line;
}

void Report::NotApplicable(const std::string& what, const std::string& why) {
    char line[512];
    std::snprintf(line, sizeof line, "  %-72s %12s  N/A (%s)\n", what.c_str(), "-", why.c_str());
    targets += line;
}

void Report::Finish(const std::string& title) const {
    const std::string whole =
        "=== " + title + "\n" + text + (targets.empty() ? std::string() : "\nTargets\n" + targets);
    std::fputs(whole.c_str(), stdout);
    std::fflush(stdout);
}

} // namespace bench
