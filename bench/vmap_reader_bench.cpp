// The VMAP reader filling an on-demand session from a public sample timeline (one break whose
// VAST is embedded) against a bare XML pass over the same bytes, with the same parser options
// and a handler that does nothing. The ratio is what the reader adds on top of reading the XML:
// the breaks and their timing, the session's fields, and the cut of each break's VAST text.
#include <cstddef>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/CorpusFile.h"
#include "platform/XmlParser.h"
#include "platform/XmlParserDelegate.h"
#include "sdk/parsing/QUVMAPParser.h"
#include "sdk/tracking/QUNonLinearSession.h"

namespace {

using quorin::QUNonLinearSession;
using quorin::QUVMAPParser;
using quorin::platform::XmlParser;
using quorin::platform::XmlParserDelegate;

constexpr const char* kTimeline =
    "vmap/amzn__fire-app-builder/TestingResources__Vast__vmapVastAdPodWithVmapTrackingEventTag.xml";

// A reader fills its session once, so each document gets a fresh session and reader; they are
// made and released in batches with the clock stopped.
constexpr std::size_t kBatch = 64;

class EmptyDelegate : public XmlParserDelegate {};

struct Reader {
  std::shared_ptr<QUNonLinearSession> session;
  std::unique_ptr<QUVMAPParser> parser;
};

void makeReaders(std::vector<Reader>& readers) {
  readers.clear();
  for (std::size_t i = 0; i < kBatch; ++i) {
    auto session = std::make_shared<QUNonLinearSession>();
    auto parser = std::make_unique<QUVMAPParser>(session);
    readers.push_back({std::move(session), std::move(parser)});
  }
}

void BM_VmapReader(benchmark::State& state) {
  const auto& document = quorin::bench::corpusFile(kTimeline);
  if (!document) {
    state.SkipWithError(quorin::bench::missingCorpusFileMessage(kTimeline).c_str());
    return;
  }
  std::vector<Reader> readers;
  makeReaders(readers);
  if (!readers[0].parser->parseVMAPData(*document) || readers[0].session->adBreakArray().empty() ||
      !readers[0].session->adBreakArray()[0]->rawVAST()) {
    state.SkipWithError("the VMAP reader refused the sample or found no break with VAST in it");
    return;
  }
  const auto breaks = readers[0].session->adBreakArray().size();
  makeReaders(readers);

  std::size_t next = 0;
  for (auto _ : state) {
    if (next == readers.size()) {
      state.PauseTiming();
      makeReaders(readers);
      next = 0;
      state.ResumeTiming();
    }
    const bool ok = readers[next++].parser->parseVMAPData(*document);
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document->size()));
  state.counters["breaks"] = static_cast<double>(breaks);
}

void BM_VmapReader_Baseline(benchmark::State& state) {
  const auto& document = quorin::bench::corpusFile(kTimeline);
  if (!document) {
    state.SkipWithError(quorin::bench::missingCorpusFileMessage(kTimeline).c_str());
    return;
  }
  EmptyDelegate delegate;
  if (XmlParser probe(*document, delegate); !probe.parse()) {
    state.SkipWithError("the XML parser refused the sample");
    return;
  }
  for (auto _ : state) {
    XmlParser parser(*document, delegate);
    const bool ok = parser.parse();
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document->size()));
}

BENCHMARK(BM_VmapReader)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VmapReader_Baseline)->Unit(benchmark::kMicrosecond);

}  // namespace
