// The VAST reader, bytes to the advert model with its tracking set-up, on generated pods of 1,
// 5 and 200 adverts (about 14.6 KB, 75 KB and 3 MB), against two plain expat passes over the
// same bytes: one with handlers that do nothing (the XML reading alone) and one that copies
// every element name, attribute name and value and text into strings, as a handler that hands
// strings on does. Each also reports the peak heap bytes of one parse; the document itself is
// shared by all three and is not counted (expat's own copy of what it is given is). Error
// beacons go to a counter, never to the network.
// BM_VastPodProcess runs the reader as a whole process (bench/child/vast_pod_child) that reads
// the 3 MB pod from a file once, against a process of expat alone copying every string (its
// _BaselineCopying): their peak RSS, the operating system's maximum resident memory of each
// child (its VmHWM), is what a user's process pays, document, code and libraries included. Their time
// ratio is only the parent's waiting; the figure is the peak RSS ratio.
#include <expat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/CopyingExpatHandlers.h"
#include "bench/support/CpuClock.h"
#include "bench/support/PeakAllocation.h"
#include "bench/support/RatioReporter.h"
#include "bench/support/VastPodGenerator.h"
#include "sdk/model/QUAdBreak.h"
#include "sdk/model/QUReport.h"
#include "sdk/parsing/QUVASTParser.h"
#include "sdk/tracking/QUNonLinearSession.h"

namespace {

using quorin::QUAdBreak;
using quorin::QUBeaconContext;
using quorin::QUNonLinearSession;
using quorin::QUReport;
using quorin::QUVASTParser;

const std::string& pod(std::int64_t adverts) {
  static const std::string kPods[] = {quorin::bench::generatedVastPod(1),
                                      quorin::bench::generatedVastPod(5),
                                      quorin::bench::generatedVastPod(200)};
  return kPods[adverts == 1 ? 0 : adverts == 5 ? 1 : 2];
}

// Models read are released with the clock stopped once they hold about this many document
// bytes, so that only building them is timed and memory stays bounded.
constexpr std::size_t kReleaseBytes = std::size_t{4} << 20;

// The adverts read so far, kept out of the way of the next parse and released with the clock
// stopped once they hold about kReleaseBytes of documents.
class ReadModels {
 public:
  void takeFrom(QUAdBreak& adBreak, std::size_t documentBytes, benchmark::State& state) {
    read_.push_back(std::move(adBreak.advertArray()));
    adBreak.advertArray().clear();
    heldBytes_ += documentBytes;
    if (heldBytes_ < kReleaseBytes) return;
    state.PauseTiming();
    read_.clear();
    heldBytes_ = 0;
    state.ResumeTiming();
  }

 private:
  std::vector<QUAdBreak::Adverts> read_;
  std::size_t heldBytes_ = 0;
};

struct Reader {
  Reader() : parser(std::make_shared<QUNonLinearSession>()) {
    parser.setErrorBeaconSender(
        [this](const std::shared_ptr<QUReport>&, const QUBeaconContext&) { ++beacons; });
  }
  QUVASTParser parser;
  std::size_t beacons = 0;
};

void BM_VastPodReader(benchmark::State& state) {
  const std::string& document = pod(state.range(0));
  std::size_t adverts = 0;
  {
    // The break holds its own copy of the text, made before the measurement.
    QUAdBreak adBreak;
    adBreak.setRawVAST(document);
    const std::size_t peak = quorin::bench::peakBytesAllocated([&] {
      Reader reader;
      if (reader.parser.parseDataInBreak(adBreak)) adverts = adBreak.advertArray().size();
      adBreak.advertArray().clear();
    });
    state.counters[quorin::bench::RatioReporter::kPeakBytesCounter] = static_cast<double>(peak);
  }
  if (adverts != static_cast<std::size_t>(state.range(0))) {
    state.SkipWithError("the VAST reader refused the pod or read another number of adverts");
    return;
  }
  Reader reader;
  QUAdBreak adBreak;
  adBreak.setRawVAST(document);
  ReadModels models;
  for (auto _ : state) {
    const bool ok = reader.parser.parseDataInBreak(adBreak);
    benchmark::DoNotOptimize(ok);
    models.takeFrom(adBreak, document.size(), state);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document.size()));
  state.counters["adverts"] = static_cast<double>(adverts);
}

// expat as the readers create it (no namespace processing), with the handlers the readers need
// set, and the whole document given at once.
template <typename Handlers>
bool expatPass(const std::string& document, Handlers& handlers) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &handlers);
  XML_SetElementHandler(parser, &Handlers::start, &Handlers::end);
  XML_SetCharacterDataHandler(parser, &Handlers::characters);
  const bool ok = XML_Parse(parser, document.data(), static_cast<int>(document.size()), XML_TRUE) ==
                  XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

struct EmptyHandlers {
  static void start(void*, const XML_Char*, const XML_Char**) {}
  static void end(void*, const XML_Char*) {}
  static void characters(void*, const XML_Char*, int) {}
};

using CopyingHandlers = quorin::bench::CopyingExpatHandlers;

template <typename Handlers>
void expatBaseline(benchmark::State& state) {
  const std::string& document = pod(state.range(0));
  bool ok = false;
  const std::size_t peak = quorin::bench::peakBytesAllocated([&] {
    Handlers handlers;
    ok = expatPass(document, handlers);
  });
  if (!ok) {
    state.SkipWithError("expat refused the pod");
    return;
  }
  for (auto _ : state) {
    Handlers handlers;
    benchmark::DoNotOptimize(expatPass(document, handlers));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document.size()));
  state.counters[quorin::bench::RatioReporter::kPeakBytesCounter] = static_cast<double>(peak);
}

// The reader and the bare expat pass in turns on the same pod, each parse timed on the thread's
// CPU clock: both meet the machine at the same moments, so their ratio holds on a machine
// whose speed drifts, where the ratio of two separate benchmarks may not.
void BM_VastPodReaderPaired(benchmark::State& state) {
  const std::string& document = pod(state.range(0));
  Reader reader;
  QUAdBreak adBreak;
  adBreak.setRawVAST(document);
  ReadModels models;
  double readerSeconds = 0;
  double expatSeconds = 0;
  for (auto _ : state) {
    const double start = quorin::bench::threadCpuSeconds();
    const bool readOk = reader.parser.parseDataInBreak(adBreak);
    const double between = quorin::bench::threadCpuSeconds();
    EmptyHandlers handlers;
    const bool parsed = expatPass(document, handlers);
    readerSeconds += between - start;
    expatSeconds += quorin::bench::threadCpuSeconds() - between;
    if (!readOk || !parsed) {
      state.SkipWithError("a pod was refused");
      return;
    }
    models.takeFrom(adBreak, document.size(), state);
  }
  state.counters[quorin::bench::RatioReporter::kPairedRatioCounter] = readerSeconds / expatSeconds;
}

void BM_VastPodReader_Baseline(benchmark::State& state) { expatBaseline<EmptyHandlers>(state); }
void BM_VastPodReader_BaselineCopying(benchmark::State& state) {
  expatBaseline<CopyingHandlers>(state);
}

// Each in repetitions that ./run bench interleaves with the others', so that a slow moment of
// the machine falls on reader and baselines alike; the ratios take the medians.
void podSizes(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(5)->Arg(200)->Unit(benchmark::kMicrosecond);
  b->Repetitions(9)->MinTime(0.2)->DisplayAggregatesOnly(true);
}

// The pod written once to a file of the process's own, for the children to read.
const std::string& podFile(std::int64_t adverts) {
  static const std::string kPath = [] {
    const auto path = std::filesystem::temp_directory_path() /
                      ("quorin-vast-pod-" + std::to_string(::getpid()) + ".xml");
    std::ofstream(path, std::ios::binary) << pod(200);
    return path.string();
  }();
  static const bool kRemoved = std::atexit([] { std::filesystem::remove(kPath); }) == 0;
  (void)kRemoved;
  if (adverts != 200) std::abort();
  return kPath;
}

// Runs `child` on the pod; the peak resident bytes it reports, or absent when it failed.
std::optional<double> childPeakRss(const std::string& child, const std::string& file) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* const argv[] = {const_cast<char*>(child.c_str()), const_cast<char*>(file.c_str()), nullptr};
  pid_t pid = 0;
  const bool spawned = posix_spawn(&pid, child.c_str(), &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[64];
  for (ssize_t n; spawned && (n = read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  if (!spawned) return std::nullopt;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  const double kilobytes = std::strtod(text.c_str(), nullptr);
  if (!(kilobytes > 0)) return std::nullopt;
  return kilobytes * 1024.0;
}

void processPeak(benchmark::State& state, const std::string& child) {
  const std::string& file = podFile(state.range(0));
  std::vector<double> peaks;
  for (auto _ : state) {
    const auto peak = childPeakRss(child, file);
    if (!peak) return state.SkipWithError("the child process failed");
    peaks.push_back(*peak);
  }
  std::sort(peaks.begin(), peaks.end());
  state.counters[quorin::bench::RatioReporter::kPeakRssCounter] = peaks[peaks.size() / 2];
}

void BM_VastPodProcess(benchmark::State& state) { processPeak(state, QUORIN_VAST_POD_CHILD); }
void BM_VastPodProcess_BaselineCopying(benchmark::State& state) {
  processPeak(state, QUORIN_VAST_POD_EXPAT_CHILD);
}

BENCHMARK(BM_VastPodProcess)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_VastPodProcess_BaselineCopying)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

BENCHMARK(BM_VastPodReader)->Apply(podSizes);
BENCHMARK(BM_VastPodReader_Baseline)->Apply(podSizes);
BENCHMARK(BM_VastPodReader_BaselineCopying)->Apply(podSizes);
BENCHMARK(BM_VastPodReaderPaired)->Apply(podSizes);

}  // namespace
