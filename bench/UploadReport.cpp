// The upload comparison's table and targets, from the runs that scripts/bench records: one line
// per run of bench_upload_driver (SyncUpload) or curl's command line, under /usr/bin/time,
//
//   <tool> <size label> <bytes> <transfer seconds> <process seconds> <peak RSS KiB> <ok 1|0>
//
// with tool "library" or "curl". Each row is the median of its runs (peak RSS: the largest); a
// row with a failed run is left out of the targets.
//
//   bench_upload_report RUNS_FILE
#include "Report.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Turns a text of recorded runs into one row per tool and size label, prints the rows as a table
// and passes the comparisons to bench::Report. ReadRuns must fill the rows before they are looked
// up, and main stops with status 1 when it fails. The free functions PeakMib and Rate search the
// rows by exact names and give bench::kNotMeasured for a missing or failed one, so a gap in the
// runs does not reach a target as a number.
constexpr double kMiB = 1024.0 * 1024.0;

struct Row {
    std::string tool;
    std::string label;
    double bytes = 0;
    std::vector<double> transfer;
    std::vector<double> wall;
    double peakKib = 0;
    bool failed = false;
    int runs = 0;

    // Size over the median time: 67108864 bytes with transfers of 0.25, 0.5 and 1 s give 64 / 0.5
    // = 128 MiB/s. The test of failed also keeps a zero time out of the division, since ReadRuns
    // marks such a run as failed.
    double Rate() const {
        return failed ? bench::kNotMeasured : bytes / kMiB / bench::Median(transfer);
    }
    double PeakMib() const { return failed ? bench::kNotMeasured : peakKib / 1024; }
};

// The rows in the order their first runs appear; false when a line does not parse.
bool ReadRuns(const std::string& path, std::vector<Row>& rows) {
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            continue;
        }
        std::istringstream fields(line);
        std::string tool, label;
        double bytes = 0, transfer = 0, wall = 0, peak = 0;
        int ok = 0;
        // All seven fields must parse; text after them is ignored. On failure the rows of earlier
        // lines stay in the vector, so the caller has to discard them.
        if (!(fields >> tool >> label >> bytes >> transfer >> wall >> peak >> ok)) {
            std::fprintf(stderr, "bench_upload_report: cannot read \"%s\"\n", line.c_str());
            return false;
        }
        auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const Row& r) { return r.tool == tool && r.label == label; });
        if (row == rows.end()) {
            // The byte count comes from the row's first run; later runs add only times, peak and
            // status. push_back may move the elements, so the iterator has to be taken anew.
            rows.push_back(Row{tool, label, bytes, {}, {}, 0, false, 0});
            row = rows.end() - 1;
        }
        row->transfer.push_back(transfer);
        row->wall.push_back(wall);
        row->peakKib = std::max(row->peakKib, peak);
        // Once set it stays set: one bad run spoils the whole row, whatever later runs report.
        row->failed = row->failed || ok == 0 || transfer <= 0;
        ++row->runs;
    }
    return true;
}

// The pointer refers into the vector and holds only until rows is changed.
const Row* Find(const std::vector<Row>& rows, const char* tool, const char* label) {
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&](const Row& r) { return r.tool == tool && r.label == label; });
    return row != rows.end() ? &*row : nullptr;
}

double PeakMib(const std::vector<Row>& rows, const char* tool, const char* label) {
    const Row* row = Find(rows, tool, label);
    return row != nullptr ? row->PeakMib() : bench::kNotMeasured;
}

double Rate(const std::vector<Row>& rows, const char* tool, const char* label) {
    const Row* row = Find(rows, tool, label);
    return row != nullptr ? row->Rate() : bench::kNotMeasured;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s RUNS_FILE\n", argv[0]);
        return 2;
    }
    const std::string runsPath = argv[1];
    std::vector<Row> rows;
    if (!ReadRuns(runsPath, rows)) {
        std::fprintf(stderr, "bench_upload_report: cannot read %s\n", runsPath.c_str());
        return 1;
    }

    bench::Report report;
    report.Line("SyncUpload (bench_upload_driver, one call per process) against curl -F, the same "
                "local server;");
    report.Line("each row the median of its runs, peak RSS the largest.");
    report.Line("  %-6s %-10s %5s %12s %10s %10s %14s", "size", "tool", "runs", "transfer s",
                "MiB/s", "process s", "peak RSS MiB");
    // A failed row is still listed with its times and peak, read straight from its fields; only
    // the speed goes through Rate and counts as not measured.
    for (const Row& row : rows) {
        report.Line("  %-6s %-10s %5d %12.4f %10s %10.2f %14.1f%s", row.label.c_str(),
                    row.tool == "library" ? "SyncUpload" : row.tool.c_str(), row.runs,
                    bench::Median(row.transfer), bench::Figure(row.Rate(), "%.0f").c_str(),
                    bench::Median(row.wall), row.peakKib / 1024, row.failed ? "  (failed)" : "");
    }
    report.Line("  (transfer s: SyncUpload's own time in the host, first call of the process; "
                "curl's time_total)");

    // Compares two sizes of the same tool, so memory use that grows with the file shows up as a
    // large difference.
    const double plateau =
        PeakMib(rows, "library", "1GiB") - PeakMib(rows, "library", "64MiB"); // NaN if missing
    report.Target("upload peak RSS: SyncUpload 1 GiB - 64 MiB within 2 MiB", plateau,
                  bench::Limit::Within, 2, "%+.2f MiB");
    report.Target("upload peak RSS, 1 GiB: SyncUpload - curl <= 2 MiB",
                  PeakMib(rows, "library", "1GiB") - PeakMib(rows, "curl", "1GiB"),
                  bench::Limit::AtMost, 2, "%+.2f MiB");
    // label has to match the text in the runs file exactly; shown only goes into the target's
    // title.
    const struct {
        const char* label;
        const char* shown;
    } sizes[] = {{"64MiB", "64 MiB"}, {"1GiB", "1 GiB"}};
    for (const auto& size : sizes) {
        report.Target(
            std::string("upload throughput, ") + size.shown + ": SyncUpload / curl >= 0.9",
            bench::Ratio(Rate(rows, "library", size.label), Rate(rows, "curl", size.label)),
            bench::Limit::AtLeast, 0.9, "%.2fx");
    }
    report.Finish("uploads");
    return 0;
}
