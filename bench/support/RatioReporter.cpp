#include "bench/support/RatioReporter.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <utility>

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

// A benchmark's name as its function and its arguments ("BM_X" and "/200").
std::pair<std::string, std::string> splitName(const std::string& name) {
  const std::string::size_type slash = name.find('/');
  return {name.substr(0, slash), slash == std::string::npos ? std::string() : name.substr(slash)};
}

}  // namespace

RatioReporter::RatioReporter(benchmark::BenchmarkReporter& display) : display_(display) {}

bool RatioReporter::ReportContext(const Context& context) {
  return display_.ReportContext(context);
}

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
    if (const auto peak = run.counters.find(kPeakBytesCounter); peak != run.counters.end()) {
      entry->second.peakBytes =
          std::max(entry->second.peakBytes, static_cast<double>(peak->second.value));
    }
  }
}

std::vector<RatioReporter::Ratio> RatioReporter::ratios() const {
  std::vector<Ratio> result;
  for (const auto& name : order_) {
    const auto [function, arguments] = splitName(name);
    if (function.find(kBaselineSuffix) != std::string::npos) continue;
    const std::string baselinePrefix = function + kBaselineSuffix;
    const Timing& measured = timings_.at(name);
    // The plain baseline first, then the others in the order they ran.
    std::vector<std::string> baselines{baselinePrefix + arguments};
    for (const auto& other : order_) {
      const auto [otherFunction, otherArguments] = splitName(other);
      if (otherArguments == arguments && otherFunction != baselinePrefix &&
          otherFunction.starts_with(baselinePrefix)) {
        baselines.push_back(other);
      }
    }
    for (const auto& baseline : baselines) {
      const auto base = timings_.find(baseline);
      if (base == timings_.end() || base->second.cpuSeconds <= 0) continue;
      Ratio row{name, baseline, measured.cpuSeconds / measured.repetitions,
                base->second.cpuSeconds / base->second.repetitions};
      if (measured.peakBytes > 0 && base->second.peakBytes > 0) {
        row.peakBytes = measured.peakBytes;
        row.baselinePeakBytes = base->second.peakBytes;
      }
      result.push_back(std::move(row));
    }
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
    // A second or later baseline is named, the plain one is understood.
    const auto [function, arguments] = splitName(row.name);
    std::string label = row.name;
    if (row.baseline != function + kBaselineSuffix + arguments) {
      label += " vs " + row.baseline.substr(0, row.baseline.size() - arguments.size())
                            .substr(function.size() + 1);
    }
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%8.2fx", row.ratio());
    out << "  " << label << std::string(label.size() < 44 ? 44 - label.size() : 1, ' ') << ratio
        << "   (" << formatSeconds(row.seconds) << " vs " << formatSeconds(row.baselineSeconds)
        << ")";
    if (row.baselinePeakBytes > 0) {
      char peak[96];
      std::snprintf(peak, sizeof peak, "   peak heap %6.2fx (%.0f vs %.0f bytes)",
                    row.peakBytes / row.baselinePeakBytes, row.peakBytes, row.baselinePeakBytes);
      out << peak;
    }
    out << "\n";
  }
  out.flush();
}

}  // namespace quorin::bench
