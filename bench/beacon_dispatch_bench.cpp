// 1,000 tracking beacons to one loopback host through the reports manager, against the same
// 1,000 GETs driven straight through one libcurl multi handle (at most 50 in flight, kept-alive
// connections, at most 6 per host as the HTTP client allows). Both count the CPU time of the
// whole process, server included, so the ratio is the client's cost per beacon.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/support/CountingReportsDelegate.h"
#include "sdk/model/QUReport.h"
#include "sdk/network/QUReportsManager.h"
#include "tools/loopback/RawLoopbackServer.h"

namespace {

using quorin::tools::RawConnection;
using quorin::tools::RawLoopbackServer;

constexpr int kBeacons = 1000;
constexpr int kInFlight = 50;

RawLoopbackServer& server() {
  static auto* s = new RawLoopbackServer([](RawConnection& c) {
    while (!c.readHead().empty() &&
           c.send("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n")) {
    }
  });
  return *s;
}

std::vector<std::string> beaconUrls() {
  std::vector<std::string> urls;
  for (int i = 0; i < kBeacons; ++i) {
    urls.push_back(
        server().url("/beacon?ad=a" + std::to_string(i % 7) + "&n=" + std::to_string(i)));
  }
  return urls;
}

void BM_BeaconDispatch(benchmark::State& state) {
  auto& manager = quorin::QUReportsManager::sharedReportsManager();
  const auto urls = beaconUrls();
  for (auto _ : state) {
    state.PauseTiming();
    quorin::QUReportsManager::Reports reports;
    for (const auto& url : urls) {
      auto report = std::make_shared<quorin::QUReport>();
      report->setSource(url);
      reports.push_back(std::move(report));
    }
    auto delegate = std::make_shared<quorin::bench::CountingReportsDelegate>();
    manager.setDelegate(delegate);
    state.ResumeTiming();
    manager.sendReports(reports, std::nullopt, "00:00:01.000");
    if (!delegate->waitFor(kBeacons)) state.SkipWithError("a beacon failed");
  }
  manager.setDelegate({});
  state.SetItemsProcessed(state.iterations() * kBeacons);
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_BeaconDispatch_Baseline(benchmark::State& state) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const auto urls = beaconUrls();
  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
  for (auto _ : state) {
    std::size_t next = 0;
    int done = 0;
    int running = 0;
    auto add = [&] {
      CURL* easy = curl_easy_init();
      curl_easy_setopt(easy, CURLOPT_URL, urls[next++].c_str());
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
      curl_multi_add_handle(multi, easy);
    };
    while (next < urls.size() && next < static_cast<std::size_t>(kInFlight)) add();
    while (done < kBeacons) {
      curl_multi_perform(multi, &running);
      int pending = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &pending)) {
        if (message->msg != CURLMSG_DONE) continue;
        if (message->data.result != CURLE_OK) state.SkipWithError("a GET failed");
        CURL* easy = message->easy_handle;
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
        ++done;
        if (next < urls.size()) add();
      }
      if (done < kBeacons) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
  }
  curl_multi_cleanup(multi);
  state.SetItemsProcessed(state.iterations() * kBeacons);
}

BENCHMARK(BM_BeaconDispatch)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_BeaconDispatch_Baseline)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
