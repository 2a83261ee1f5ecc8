// The VAST reader, bytes to the advert model with its tracking set-up, on generated pods of 1,
// 5 and 200 adverts (about 14.6 KB, 75 KB and 3 MB), against two plain expat passes over the
// same bytes: one with handlers that do nothing (the XML reading alone) and one that copies
// every element name, attribute name and value and text into strings, as a handler that hands
// strings on does. Each also reports the peak heap bytes of one parse; the document itself is
// shared by all three and is not counted (expat's own copy of what it is given is). Error
// beacons go to a counter, never to the network.
#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/PeakAllocation.h"
#include "bench/support/RatioReporter.h"
#include "bench/support/VastPodGenerator.h"
#include "sdk/model/QUAdBreak.h"
#include "sdk/model/QUReport.h"
#include "sdk/parsing/QUVASTParser.h"
#include "sdk/tracking/QUNonLinearSession.h"

namespace {

using quorin::QUAdBreak;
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

struct Reader {
  Reader() : parser(std::make_shared<QUNonLinearSession>()) {
    parser.setErrorBeaconSender(
        [this](const std::shared_ptr<QUReport>&, const std::optional<std::string>&) { ++beacons; });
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
  std::vector<QUAdBreak::Adverts> read;
  std::size_t heldBytes = 0;
  for (auto _ : state) {
    const bool ok = reader.parser.parseDataInBreak(adBreak);
    benchmark::DoNotOptimize(ok);
    read.push_back(std::move(adBreak.advertArray()));
    adBreak.advertArray().clear();
    heldBytes += document.size();
    if (heldBytes >= kReleaseBytes) {
      state.PauseTiming();
      read.clear();
      heldBytes = 0;
      state.ResumeTiming();
    }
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

// Every element name, attribute name and value, and text (its pieces joined) copied into a
// string of its own, as a handler that hands strings on to a reader does; each copy lives
// until the next element event, the text until its element ends or another begins.
struct CopyingHandlers {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;

  static CopyingHandlers& self(void* data) { return *static_cast<CopyingHandlers*>(data); }
  static void start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& handlers = self(data);
    handlers.text = std::string();
    handlers.name = std::string(name);
    std::vector<std::pair<std::string, std::string>> copies;
    for (int i = 0; attributes[i] != nullptr; i += 2)
      copies.emplace_back(attributes[i], attributes[i + 1]);
    handlers.attributes = std::move(copies);
    benchmark::DoNotOptimize(handlers.attributes.data());
  }
  static void end(void* data, const XML_Char* name) {
    auto& handlers = self(data);
    benchmark::DoNotOptimize(handlers.text.data());
    handlers.text = std::string();
    handlers.name = std::string(name);
  }
  static void characters(void* data, const XML_Char* text, int length) {
    self(data).text.append(text, static_cast<std::size_t>(length));
  }
};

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

void BM_VastPodReader_Baseline(benchmark::State& state) { expatBaseline<EmptyHandlers>(state); }
void BM_VastPodReader_BaselineCopying(benchmark::State& state) {
  expatBaseline<CopyingHandlers>(state);
}

BENCHMARK(BM_VastPodReader)->Arg(1)->Arg(5)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VastPodReader_Baseline)->Arg(1)->Arg(5)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VastPodReader_BaselineCopying)
    ->Arg(1)
    ->Arg(5)
    ->Arg(200)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
