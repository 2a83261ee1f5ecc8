// A reports delegate for benchmarks: counts the outcomes of the beacons it hears about and lets
// the benchmark wait for a number of them.
// Thread-safety: the callbacks come from the HTTP client's delivery threads; waitFor from any.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "sdk/network/QUReportsDelegate.h"

namespace quorin::bench {

class CountingReportsDelegate : public QUReportsDelegate {
 public:
  std::int64_t timeout() const override { return 60; }
  void reportDidSendSuccessfully(const std::shared_ptr<QUReport>&) override { count(false); }
  void reportDidFailWithError(const std::shared_ptr<QUReport>&,
                              const std::optional<platform::Error>&) override {
    count(true);
  }
  // Waits until `outcomes` have arrived; false when any of them was a failure.
  bool waitFor(int outcomes) {
    std::unique_lock lock(mutex_);
    awaited_ = outcomes;
    changed_.wait(lock, [&] { return count_ >= outcomes; });
    awaited_ = 0;
    return !failed_;
  }

 private:
  void count(bool failed) {
    std::lock_guard lock(mutex_);
    ++count_;
    failed_ = failed_ || failed;
    // Only the last awaited outcome wakes the waiter: waking it for every beacon would charge
    // the measurement a thread switch per beacon that is the benchmark's, not the client's.
    if (awaited_ > 0 && count_ >= awaited_) changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
  // The count waitFor waits for; 0 while nobody waits.
  int awaited_ = 0;
  bool failed_ = false;
};

}  // namespace quorin::bench
