// Tracking beacons to a loopback server in another process (bench/child/beacon_server_child:
// kept-alive HTTP/1.1, every answer "204 No Content") through the reports manager, against the
// same GETs driven straight through one libcurl multi handle as a careful libcurl user would:
// kept-alive connections, at most 6 per host and 32 kept (as the HTTP client allows), easy
// handles kept and reused with only their URL changed, the same request fields the client
// sends ("User-Agent" and "Accept-Encoding"), and no more transfers in the multi handle than can
// have a connection (the rest wait in the benchmark's own list, as they wait in the HTTP client's):
// curl's own queue of transfers waiting for a connection costs it about a quarter more per GET
// at a window of 50, and grows faster than the burst when all 10,000 are added at once.
// Arguments: the number of beacons (1,000 or 10,000) and the window, how many are in flight at
// once (50: a new one goes out as each outcome arrives; 0: all are handed over at once). The
// server's work is in its own process, so the CPU time of this process is the client's cost;
// the wall time is what a burst takes. Both are compared.
// Then the same beacons through a session's delivery queue against the manager without one:
// what the queue costs a beacon that its server takes at once.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/CpuClock.h"
#include "bench/support/RatioReporter.h"
#include "platform/HttpContentDecoder.h"
#include "sdk/model/QUReport.h"
#include "sdk/network/QUReportsDelegate.h"
#include "sdk/network/QUReportsManager.h"

extern char** environ;

namespace {

// The server process: started on first use, ended when the benchmark process exits (its
// standard input closes) or after its own time limit.
class ServerProcess {
 public:
  ServerProcess() {
    int input[2];
    int output[2];
    if (::pipe(input) != 0 || ::pipe(output) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    char program[] = QUORIN_BEACON_SERVER_CHILD;
    char limit[] = "900";
    char* argv[] = {program, limit, nullptr};
    const int spawned = posix_spawn(&pid_, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    if (spawned != 0) throw std::runtime_error("cannot start " + std::string(program));
    keepAlive_ = input[1];
    FILE* port = ::fdopen(output[0], "r");
    if (port == nullptr || std::fscanf(port, "%d", &port_) != 1) {
      throw std::runtime_error("the beacon server did not say its port");
    }
    std::fclose(port);
  }
  ~ServerProcess() {
    ::close(keepAlive_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  pid_t pid_ = -1;
  int keepAlive_ = -1;
  int port_ = 0;
};

ServerProcess& server() {
  static ServerProcess process;
  return process;
}

std::vector<std::string> beaconUrls(std::size_t count) {
  std::vector<std::string> urls;
  for (std::size_t i = 0; i < count; ++i) {
    urls.push_back(
        server().url("/beacon?ad=a" + std::to_string(i % 7) + "&n=" + std::to_string(i)));
  }
  return urls;
}

quorin::QUReportsManager::Reports beaconReports(const std::vector<std::string>& urls) {
  quorin::QUReportsManager::Reports reports;
  for (const auto& url : urls) {
    auto report = std::make_shared<quorin::QUReport>();
    report->setSource(url);
    reports.push_back(std::move(report));
  }
  return reports;
}

// Counts the outcomes and, in a window, sends the next report as each one arrives (on the
// delivery thread that tells it, as an application that keeps a window would). Only the last
// outcome wakes the benchmark's thread: waking it for each would charge the client a thread
// switch per beacon that is the benchmark's own.
class WindowedDelegate : public quorin::QUReportsDelegate {
 public:
  explicit WindowedDelegate(const quorin::QUReportsManager::Reports& reports, std::size_t window)
      : reports_(reports), next_(window == 0 ? reports.size() : window) {}
  std::int64_t timeout() const override { return 60; }
  void reportDidSendSuccessfully(const std::shared_ptr<quorin::QUReport>&) override {
    outcome(false);
  }
  void reportDidFailWithError(const std::shared_ptr<quorin::QUReport>&,
                              const std::optional<quorin::platform::Error>&) override {
    outcome(true);
  }
  std::size_t firstBurst() const { return next_; }
  // Waits for every outcome; false when one was a failure.
  bool wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_ == reports_.size(); });
    return !failed_;
  }

 private:
  void outcome(bool failed) {
    if (failed) failed_ = true;
    const std::size_t next = next_.fetch_add(1);
    if (next < reports_.size()) {
      quorin::QUReportsManager::sharedReportsManager().sendReport(reports_[next], std::nullopt,
                                                                  {.contentPlayhead = 1.0});
    }
    std::lock_guard lock(mutex_);
    if (++done_ == reports_.size()) changed_.notify_all();
  }
  const quorin::QUReportsManager::Reports& reports_;
  std::atomic<std::size_t> next_;
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t done_ = 0;
};

// Sends the reports through the shared reports manager, through `queue` when one is given;
// false when one failed.
bool sendThroughManager(const quorin::QUReportsManager::Reports& reports, std::size_t window,
                        std::shared_ptr<quorin::QUBeaconDeliveryQueue> queue = nullptr) {
  auto& manager = quorin::QUReportsManager::sharedReportsManager();
  auto delegate = std::make_shared<WindowedDelegate>(reports, window);
  manager.setDelegate(delegate);
  const quorin::QUReportsManager::Reports first(
      reports.begin(), reports.begin() + static_cast<std::ptrdiff_t>(delegate->firstBurst()));
  manager.sendReports(first, std::nullopt,
                      {.contentPlayhead = 1.0, .deliveryQueue = std::move(queue)});
  const bool delivered = delegate->wait();
  manager.setDelegate({});
  return delivered;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

constexpr std::size_t kMaxHostConnections = 6;
constexpr long kKeptConnections = 32;

// One multi handle and the easy handles it reuses, kept across iterations (as the HTTP
// client keeps its own), and the request fields every GET sends, the HTTP client's own.
struct CurlMultiHandle {
  CurlMultiHandle() : multi(curl_multi_init()) {
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(kMaxHostConnections));
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kKeptConnections);
    const std::string agent = std::string("User-Agent: QuorinPlatform/1.0 libcurl/") +
                              curl_version_info(CURLVERSION_NOW)->version;
    fields = curl_slist_append(fields, agent.c_str());
    fields = curl_slist_append(fields, (std::string("Accept-Encoding: ") +
                                        quorin::platform::HttpContentDecoder::kAcceptedEncodings)
                                           .c_str());
  }
  ~CurlMultiHandle() {
    for (CURL* easy : idle) curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(fields);
  }
  CURL* take() {
    if (!idle.empty()) {
      CURL* easy = idle.back();
      idle.pop_back();
      return easy;
    }
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, fields);
    return easy;
  }
  CURLM* multi;
  curl_slist* fields = nullptr;
  std::vector<CURL*> idle;
};

// GETs every URL straight through `curl`, a new one as each ends, with at most `window` in
// flight (every one for 0) and no more in the multi handle than it has connections for; false
// when one failed.
bool sendThroughCurl(CurlMultiHandle& curl, const std::vector<std::string>& urls,
                     std::size_t window) {
  if (window == 0) window = urls.size();
  window = std::min(window, kMaxHostConnections);
  bool ok = true;
  std::size_t next = 0;
  std::size_t done = 0;
  int running = 0;
  auto add = [&] {
    CURL* easy = curl.take();
    curl_easy_setopt(easy, CURLOPT_URL, urls[next++].c_str());
    curl_multi_add_handle(curl.multi, easy);
  };
  while (next < urls.size() && next < window) add();
  while (done < urls.size()) {
    curl_multi_perform(curl.multi, &running);
    int pending = 0;
    while (CURLMsg* message = curl_multi_info_read(curl.multi, &pending)) {
      if (message->msg != CURLMSG_DONE) continue;
      if (message->data.result != CURLE_OK) ok = false;
      long status = 0;
      curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
      if (status != 204) ok = false;
      CURL* easy = message->easy_handle;
      curl_multi_remove_handle(curl.multi, easy);
      curl.idle.push_back(easy);
      ++done;
      if (next < urls.size()) add();
    }
    if (done < urls.size()) curl_multi_poll(curl.multi, nullptr, 0, 100, nullptr);
  }
  return ok;
}

std::size_t beacons(const benchmark::State& state) {
  return static_cast<std::size_t>(state.range(0));
}
std::size_t window(const benchmark::State& state) {
  return static_cast<std::size_t>(state.range(1));
}

void finish(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(beacons(state)));
  state.counters[quorin::bench::RatioReporter::kWallRatioCounter] = 1;
}

// The reports are made and freed outside the timed part: they are the benchmark's, not the
// client's (freeing 10,000 of them inside it charged the manager for the benchmark's memory).
void BM_BeaconDispatch(benchmark::State& state) {
  const auto urls = beaconUrls(beacons(state));
  for (auto _ : state) {
    state.PauseTiming();
    auto reports = std::make_unique<quorin::QUReportsManager::Reports>(beaconReports(urls));
    state.ResumeTiming();
    if (!sendThroughManager(*reports, window(state))) state.SkipWithError("a beacon failed");
    state.PauseTiming();
    reports.reset();
    state.ResumeTiming();
  }
  finish(state);
}

void BM_BeaconDispatch_Baseline(benchmark::State& state) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const auto urls = beaconUrls(beacons(state));
  CurlMultiHandle curl;
  for (auto _ : state) {
    if (!sendThroughCurl(curl, urls, window(state))) state.SkipWithError("a GET failed");
  }
  finish(state);
}

// The reports manager and raw libcurl in turns, each timed on the process's CPU clock, so that
// both meet the machine at the same moments (see the reader's paired benchmark). Which goes
// first alternates, so that neither always runs on a machine the other has just warmed (or
// whose cores the other's wait let slow down).
void BM_BeaconDispatchPaired(benchmark::State& state) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const auto urls = beaconUrls(beacons(state));
  CurlMultiHandle curl;
  double managerSeconds = 0;
  double curlSeconds = 0;
  bool managerFirst = true;
  for (auto _ : state) {
    state.PauseTiming();
    auto reports = std::make_unique<quorin::QUReportsManager::Reports>(beaconReports(urls));
    state.ResumeTiming();
    bool delivered = false;
    bool fetched = false;
    auto throughManager = [&] {
      const double start = quorin::bench::processCpuSeconds();
      delivered = sendThroughManager(*reports, window(state));
      managerSeconds += quorin::bench::processCpuSeconds() - start;
    };
    auto throughCurl = [&] {
      const double start = quorin::bench::processCpuSeconds();
      fetched = sendThroughCurl(curl, urls, window(state));
      curlSeconds += quorin::bench::processCpuSeconds() - start;
    };
    if (managerFirst) {
      throughManager();
      throughCurl();
    } else {
      throughCurl();
      throughManager();
    }
    managerFirst = !managerFirst;
    state.PauseTiming();
    reports.reset();
    state.ResumeTiming();
    if (!delivered || !fetched) {
      state.SkipWithError("a beacon failed");
      return;
    }
  }
  state.counters[quorin::bench::RatioReporter::kPairedRatioCounter] = managerSeconds / curlSeconds;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(beacons(state)));
}

std::shared_ptr<quorin::QUBeaconDeliveryQueue> deliveryQueue() {
  return quorin::QUBeaconDeliveryQueue::create(
      quorin::QNBeaconRetrySettings{},
      quorin::QUReportsManager::sharedReportsManager().transport());
}

// The queue's runs hand every beacon over at once (window 0), so that each goes through it.
void BM_BeaconQueue(benchmark::State& state) {
  const auto urls = beaconUrls(beacons(state));
  const auto queue = deliveryQueue();
  for (auto _ : state) {
    state.PauseTiming();
    const auto reports = beaconReports(urls);
    state.ResumeTiming();
    if (!sendThroughManager(reports, window(state), queue)) state.SkipWithError("a beacon failed");
  }
  if (queue->counts().retried != 0) state.SkipWithError("a beacon was retried");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(beacons(state)));
}

void BM_BeaconQueue_Baseline(benchmark::State& state) {
  const auto urls = beaconUrls(beacons(state));
  for (auto _ : state) {
    state.PauseTiming();
    const auto reports = beaconReports(urls);
    state.ResumeTiming();
    if (!sendThroughManager(reports, window(state))) state.SkipWithError("a beacon failed");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(beacons(state)));
}

// The queue and the manager without it in turns, on the process's CPU clock.
void BM_BeaconQueuePaired(benchmark::State& state) {
  const auto urls = beaconUrls(beacons(state));
  const auto queue = deliveryQueue();
  double queueSeconds = 0;
  double directSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto queued = beaconReports(urls);
    const auto direct = beaconReports(urls);
    state.ResumeTiming();
    const double start = quorin::bench::processCpuSeconds();
    const bool throughQueue = sendThroughManager(queued, window(state), queue);
    const double between = quorin::bench::processCpuSeconds();
    const bool straight = sendThroughManager(direct, window(state));
    queueSeconds += between - start;
    directSeconds += quorin::bench::processCpuSeconds() - between;
    if (!throughQueue || !straight) {
      state.SkipWithError("a beacon failed");
      return;
    }
  }
  state.counters[quorin::bench::RatioReporter::kPairedRatioCounter] = queueSeconds / directSeconds;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(beacons(state)));
}

// In repetitions that ./run bench interleaves, the ratio taking the medians (as for the readers).
void dispatchRuns(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
  b->ArgNames({"beacons", "window"});
  for (const long count : {1000L, 10000L}) {
    for (const long inFlight : {50L, 0L}) b->Args({count, inFlight});
  }
  b->Repetitions(9)->MinTime(0.1)->DisplayAggregatesOnly(true);
  // The spread beside the median, on a machine whose speed drifts.
  b->ComputeStatistics(
      "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
  b->ComputeStatistics(
      "max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

BENCHMARK(BM_BeaconDispatch)->Apply(dispatchRuns);
BENCHMARK(BM_BeaconDispatch_Baseline)->Apply(dispatchRuns);
BENCHMARK(BM_BeaconDispatchPaired)->Apply(dispatchRuns);
// The queue's cost on the road where nothing fails: 1,000 beacons handed over at once.
void queueRuns(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
  b->ArgNames({"beacons", "window"})->Args({1000, 0});
  b->Repetitions(9)->MinTime(0.1)->DisplayAggregatesOnly(true);
}

BENCHMARK(BM_BeaconQueue)->Apply(queueRuns);
BENCHMARK(BM_BeaconQueue_Baseline)->Apply(queueRuns);
BENCHMARK(BM_BeaconQueuePaired)->Apply(queueRuns);

}  // namespace
