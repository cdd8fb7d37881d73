// The main program of every benchmark here: runs the benchmarks named on the
// command line, then prints each measured run against its baseline as
// "<what> time ratio = <run time / baseline time>".
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace bench_util {

// One printed ratio: the text before " time ratio", the run measured and its
// baseline (benchmark names as the console shows them, e.g. "BM_X/iterations:5").
struct Ratio {
    std::string what;
    std::string run;
    std::string baseline;
};

// Keeps the time per iteration of every run that did not fail.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (!r.error_occurred && r.iterations > 0) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

// Runs the selected benchmarks and prints the ratios of the pairs that both
// ran; answers the exit status of the program.
inline int RunAndPrintRatios(int& argc, char** argv, std::initializer_list<Ratio> ratios)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Ratio& r : ratios) {
        auto a = reporter.times.find(r.run), b = reporter.times.find(r.baseline);
        if (a != reporter.times.end() && b != reporter.times.end() && b->second > 0)
            std::printf("%s time ratio = %.2f\n", r.what.c_str(), a->second / b->second);
    }
    benchmark::Shutdown();
    return 0;
}

} // namespace bench_util
