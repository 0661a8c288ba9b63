// The main of the kernel benchmarks: Google Benchmark's console output as
// usual, then the speed-up of every kernel BM_Name[/arg] over its reference
// BM_NameReference[/arg].
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Keeps one CPU time per benchmark name while the library reports, and pairs the names once the
// runs are over.
class SpeedupReporter : public benchmark::ConsoleReporter {
public:
    // Aggregate rows and runs that ended in an error are left out. A repeated name overwrites its
    // earlier time, so the last run counts.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            seconds_[r.benchmark_name()] = r.GetAdjustedCPUTime();
        }
        // Without this call the usual table would not print.
        ConsoleReporter::ReportRuns(runs);
    }
    void print_speedups() const {
        std::printf("\n%-44s %12s %12s %9s\n", "kernel", "fast (ns)", "ref (ns)", "speed-up");
        const std::string suffix = "Reference";
        for (const auto& [name, fast] : seconds_) {
            // BM_NameReference/arg pairs with BM_Name/arg.
            const auto slash = name.find('/');
            // BM_SineTaper/24 splits into BM_SineTaper and /24, so its partner is
            // BM_SineTaperReference/24; without a slash the whole name is the base.
            const std::string base = name.substr(0, slash);
            const std::string arg = slash == std::string::npos ? "" : name.substr(slash);
            if (base.size() > suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0)
                continue;
            const auto ref = seconds_.find(base + suffix + arg);
            // A kernel without a measured reference gets no row, and a zero time never becomes a
            // divisor.
            if (ref == seconds_.end() || fast <= 0) continue;
            std::printf("%-44s %12.1f %12.1f %8.2fx\n", name.c_str(), fast, ref->second, ref->second / fast);
        }
    }

private:
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SpeedupReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The map is filled during the run, so this has to come after it.
    reporter.print_speedups();
    benchmark::Shutdown();
    return 0;
}
