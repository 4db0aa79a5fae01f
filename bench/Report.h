// The final tables and target lines of a benchmark program: gathered while the figures are
// worked out, then printed once on standard output, which scripts/bench keeps as the program's
// part of its report. A target that is missed is reported, never an error.
#ifndef DATAACCESS_BENCH_REPORT_H
#define DATAACCESS_BENCH_REPORT_H

#include <string>
#include <vector>

namespace bench {

// A figure that was not measured (its benchmark failed or did not run).
extern const double kNotMeasured;

bool Measured(double value);

// `value` printed with `format`; "-" when not measured or negative.
std::string Figure(double value, const char* format);
// a / b when both are positive, otherwise kNotMeasured.
double Ratio(double a, double b);
// The middle of `values`; kNotMeasured for none.
double Median(std::vector<double> values);

enum class Limit {
    AtMost,  // value <= limit
    AtLeast, // value >= limit
    Within,  // |value| <= limit
};

struct Report {
    std::string text;
    std::string targets;

    // One line of the tables, printf-style; a newline is added.
    void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // An empty line between two tables.
    void Blank() { text += '\n'; }
    // One target line: what, the value in `format`, then PASS, MISS, or MISS (not measured).
    void Target(const std::string& what, double value, Limit limit, double bound,
                const char* format);
    // A target that cannot be judged on this machine, and why.
    void NotApplicable(const std::string& what, const std::string& why);

    // Prints the title, the tables and then the targets on standard output.
    void Finish(const std::string& title) const;
};

} // namespace bench

#endif
