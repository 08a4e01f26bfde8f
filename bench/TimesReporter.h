#pragma once
// The console output of Google Benchmark, plus each benchmark's time in nanoseconds for the
// closing ratio: the median of a repeated benchmark (reported as aggregates only), else its one
// run. Keyed by the benchmark's function name.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class TimesReporter : public benchmark::ConsoleReporter
{
public:
  void ReportRuns(const std::vector<Run>& runs) override
  {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
        nanoseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  std::map<std::string, double> nanoseconds;
};
