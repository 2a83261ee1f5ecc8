// Two helpers that run for every tracking report a session fires, each against the plainest
// work that yields the same kind of result:
// - QUParsingUtils::replaceMacro filling "[CACHEBUSTING]" (written percent-escaped, as ad
//   servers send it) in a typical tracking URL, against a std::string copy of that URL. The
//   ratio is the cost of the macro scan and fill over the copy every report needs anyway.
// - QUParsingUtils::millisToTimeString on playheads, against one snprintf of the same number.
//   The ratio is the cost of the clock text over formatting the number plainly.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "sdk/parsing/QUParsingUtils.h"

namespace {

using quorin::QUParsingUtils;

// The shape of an impression URL of a real ad server: a long query of identifiers, one macro
// near the end, and other escapes that must survive.
constexpr std::string_view kTrackingUrl =
    "https://ads-tracker.example.net/proxy/tracker/v2?aid=8d1f4c2e-7b0a-4c55-9e1d-2f3a6b7c8d90"
    "&cf=short_form&dcid=3c9e1a77-52b4-4f0e-8a61-d2c4e5f60718&e=0&loc=CMgGEAUYbiCnBi1SFBCNYWr88I6CHNh"
    "&pid=5b7e2d10-94a3-4c8f-b1e6-0f2d3c4b5a69&rnd=%5BCACHEBUSTING%5D&t=standard-linears"
    "&tid=12e5a1bc-320e-11e8-a72b-0a580a2c0f05&tt=p&ua=%5Bua%5D&uc=%5Buc%5D";
constexpr std::string_view kMacro = "[CACHEBUSTING]";
constexpr std::string_view kCacheBuster = "48213907";

void BM_ReplaceMacro(benchmark::State& state) {
  if (QUParsingUtils::replaceMacro(kTrackingUrl, kMacro, kCacheBuster).find(kCacheBuster) ==
      std::string::npos) {
    state.SkipWithError("the macro was not filled");
    return;
  }
  for (auto _ : state) {
    std::string url = QUParsingUtils::replaceMacro(kTrackingUrl, kMacro, kCacheBuster);
    benchmark::DoNotOptimize(url.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kTrackingUrl.size()));
}

void BM_ReplaceMacro_Baseline(benchmark::State& state) {
  for (auto _ : state) {
    std::string url(kTrackingUrl);
    benchmark::DoNotOptimize(url.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kTrackingUrl.size()));
}

// Playheads across a two-hour programme, with milliseconds, as impressions and error beacons
// report them. Multiples of 1/8 s, so that the milliseconds are exact.
std::vector<double> playheads() {
  std::vector<double> values;
  for (int i = 0; i < 64; ++i) values.push_back(i * 112.625);
  return values;
}

void BM_MillisToTimeString(benchmark::State& state) {
  const auto values = playheads();
  if (QUParsingUtils::millisToTimeString(values[1]) != "00:01:52.625") {
    state.SkipWithError("unexpected clock text");
    return;
  }
  for (auto _ : state) {
    for (const double seconds : values) {
      std::string text = QUParsingUtils::millisToTimeString(seconds);
      benchmark::DoNotOptimize(text.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}

void BM_MillisToTimeString_Baseline(benchmark::State& state) {
  const auto values = playheads();
  for (auto _ : state) {
    for (const double seconds : values) {
      char buffer[32];
      const int length = std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
      std::string text(buffer, static_cast<std::size_t>(length));
      benchmark::DoNotOptimize(text.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}

BENCHMARK(BM_ReplaceMacro);
BENCHMARK(BM_ReplaceMacro_Baseline);
BENCHMARK(BM_MillisToTimeString);
BENCHMARK(BM_MillisToTimeString_Baseline);

}  // namespace
