// The main loop's timers on the manual clock: scheduling N one-shot timers at scattered delays
// and advancing the clock past them all, so that each fires in fire-date order, against a
// std::priority_queue of std::function that orders and runs the same N tasks. The ratio is
// what the loop's bookkeeping (shared timer objects, the lock, the task queue drained between
// firings, the clock steps) costs over a bare ordered queue.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <queue>
#include <random>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/MainLoop.h"
#include "platform/Timer.h"

namespace {

using quorin::platform::MainLoop;
using quorin::platform::Timer;

// N distinct delays up to one minute, in a fixed scattered order so that neither queue is fed
// in the order it fires.
std::vector<double> scatteredDelays(std::size_t count) {
  std::vector<double> delays;
  delays.reserve(count);
  const double step = 60.0 / static_cast<double>(count);
  for (std::size_t i = 0; i < count; ++i) delays.push_back(step * static_cast<double>(i + 1));
  std::mt19937 random(20240611);
  std::shuffle(delays.begin(), delays.end(), random);
  return delays;
}

constexpr double kHorizon = 61.0;  // past the last delay

void BM_MainLoopTimers(benchmark::State& state) {
  const auto delays = scatteredDelays(static_cast<std::size_t>(state.range(0)));
  MainLoop& loop = MainLoop::shared();
  loop.reset(MainLoop::ClockKind::Manual);
  std::int64_t fired = 0;
  for (auto _ : state) {
    for (const double delay : delays) {
      Timer::scheduledTimer(delay, false, [&fired](Timer&) { ++fired; });
    }
    loop.advance(kHorizon);
  }
  if (fired != state.iterations() * state.range(0) || loop.scheduledTimerCount() != 0) {
    state.SkipWithError("not every timer fired exactly once");
  }
  loop.reset(MainLoop::ClockKind::Manual);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MainLoopTimers_Baseline(benchmark::State& state) {
  const auto delays = scatteredDelays(static_cast<std::size_t>(state.range(0)));
  struct Entry {
    double due;
    std::uint64_t sequence;
    std::function<void()> task;
  };
  // Earliest first; equal dates in scheduling order, as the loop fires them.
  const auto later = [](const Entry& a, const Entry& b) {
    return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
  };
  std::priority_queue<Entry, std::vector<Entry>, decltype(later)> queue(later);
  double now = 0;
  std::uint64_t sequence = 0;
  std::int64_t fired = 0;
  for (auto _ : state) {
    for (const double delay : delays) queue.push({now + delay, sequence++, [&fired] { ++fired; }});
    const double target = now + kHorizon;
    while (!queue.empty() && queue.top().due <= target) {
      now = queue.top().due;
      // The top is popped next, so its task may be moved out (the ordering never reads it).
      auto task = std::move(const_cast<Entry&>(queue.top()).task);
      queue.pop();
      task();
    }
    now = target;
  }
  if (fired != state.iterations() * state.range(0))
    state.SkipWithError("not every task ran exactly once");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_MainLoopTimers)->RangeMultiplier(16)->Range(16, 4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MainLoopTimers_Baseline)
    ->RangeMultiplier(16)
    ->Range(16, 4096)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
