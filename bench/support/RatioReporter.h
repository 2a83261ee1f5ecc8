// A display reporter that passes every run on to the reporter chosen by --benchmark_format and,
// when that is the console, ends with each benchmark's ratio to its baseline from the same run.
// A benchmark `BM_X_Baseline` (with the same arguments) is the baseline of `BM_X`; further
// baselines of `BM_X` are named `BM_X_Baseline<What>` (`BM_X_BaselineCopying`), each giving
// its own ratio. When a benchmark and its baseline both report the counter kPeakBytesCounter,
// the ratio of those peaks follows the time ratio.
// Lifetime: does not own |display|; |display| outlives it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace quorin::bench {

class RatioReporter : public benchmark::BenchmarkReporter {
 public:
  static constexpr const char* kBaselineSuffix = "_Baseline";
  static constexpr const char* kPeakBytesCounter = "peak_bytes";

  explicit RatioReporter(benchmark::BenchmarkReporter& display);

  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

  // Whether a benchmark stopped with an error, so that the process can fail.
  bool anyFailed() const { return failed_; }

  // One line per benchmark that has a baseline: name, then CPU time per iteration of the
  // benchmark and of its baseline, in seconds, and their ratio (benchmark / baseline).
  struct Ratio {
    std::string name;
    std::string baseline;
    double seconds = 0;
    double baselineSeconds = 0;
    double ratio() const { return seconds / baselineSeconds; }
    // Peak heap bytes of one run of each, when both report them; otherwise 0.
    double peakBytes = 0;
    double baselinePeakBytes = 0;
  };
  std::vector<Ratio> ratios() const;

 private:
  struct Timing {
    double cpuSeconds = 0;  // summed over the repetitions
    double repetitions = 0;
    double peakBytes = 0;  // the highest reported, 0 when none
  };

  benchmark::BenchmarkReporter& display_;
  std::vector<std::string> order_;  // names in the order they ran
  std::map<std::string, Timing> timings_;
  bool failed_ = false;
};

}  // namespace quorin::bench
