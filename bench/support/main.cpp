// Entry point of every benchmark executable: Google Benchmark's own flags, then the runs, then
// the ratios to the baselines. Exits non-zero when a benchmark stopped with an error (a sample
// file missing, a document the reader refused), so that `./run bench` cannot pass silently.
#include <benchmark/benchmark.h>

#include "bench/support/RatioReporter.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The default display reporter is owned by the library.
  quorin::bench::RatioReporter reporter(*benchmark::CreateDefaultDisplayReporter());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.anyFailed() ? 1 : 0;
}
