#include "bench/support/RatioReporter.h"

#include <cstdio>
#include <ostream>

namespace quorin::bench {
namespace {

std::string formatSeconds(double seconds) {
  char text[32];
  if (seconds >= 1e-3) {
    std::snprintf(text, sizeof text, "%.3g ms", seconds * 1e3);
  } else if (seconds >= 1e-6) {
    std::snprintf(text, sizeof text, "%.3g us", seconds * 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.3g ns", seconds * 1e9);
  }
  return text;
}

}  // namespace

RatioReporter::RatioReporter(benchmark::BenchmarkReporter& display) : display_(display) {}

bool RatioReporter::ReportContext(const Context& context) { return display_.ReportContext(context); }

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  display_.ReportRuns(runs);
  for (const auto& run : runs) {
    if (run.error_occurred) {
      failed_ = true;
      continue;
    }
    // Aggregates (mean, median, ...) restate the repetitions already counted.
    if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
    const std::string name = run.benchmark_name();
    auto [entry, added] = timings_.try_emplace(name);
    if (added) order_.push_back(name);
    entry->second.cpuSeconds += run.cpu_accumulated_time / static_cast<double>(run.iterations);
    entry->second.repetitions += 1;
  }
}

std::vector<RatioReporter::Ratio> RatioReporter::ratios() const {
  std::vector<Ratio> result;
  for (const auto& name : order_) {
    const std::string::size_type slash = name.find('/');
    const std::string function = name.substr(0, slash);
    const std::string arguments = slash == std::string::npos ? std::string() : name.substr(slash);
    const std::string baseline = function + kBaselineSuffix + arguments;
    const auto measured = timings_.find(name);
    const auto base = timings_.find(baseline);
    if (base == timings_.end() || base->second.cpuSeconds <= 0) continue;
    result.push_back({name, baseline, measured->second.cpuSeconds / measured->second.repetitions,
                      base->second.cpuSeconds / base->second.repetitions});
  }
  return result;
}

void RatioReporter::Finalize() {
  display_.Finalize();
  // JSON and CSV output must stay machine-readable.
  if (dynamic_cast<benchmark::ConsoleReporter*>(&display_) == nullptr) return;
  const auto rows = ratios();
  if (rows.empty()) return;
  std::ostream& out = display_.GetOutputStream();
  out << "\nRatio to the baseline of this run (CPU time per iteration, benchmark / baseline):\n";
  for (const auto& row : rows) {
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%8.2fx", row.ratio());
    out << "  " << row.name << std::string(row.name.size() < 36 ? 36 - row.name.size() : 1, ' ') << ratio
        << "   (" << formatSeconds(row.seconds) << " vs " << formatSeconds(row.baselineSeconds) << ")\n";
  }
  out.flush();
}

}  // namespace quorin::bench
