// The host player's ID3 reader over public MPEG-TS segments against a pass that only walks the
// same 188-byte packets checking each sync byte. The ratio is the cost of finding and reading
// the timed metadata (PAT and PMT, stream selection, PES reassembly, ID3 parsing) over the
// least any reader of the segment must do, per byte of segment.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/CorpusFile.h"
#include "hostplayer/MpegTsId3Reader.h"

namespace {

using kivo::MpegTsId3Reader;

// Audio with two ID3 tags of song titles, 240 packets.
constexpr const char* kAudioSegment =
    "id3/shaka-project__shaka-player/test__test__assets__id3-metadata.ts";
// Muxed video and audio with a tag every five seconds, about 10 600 packets. The file stops
// inside its last packet; only whole packets are read, so the read ends without a fault.
constexpr const char* kMuxedSegment =
    "id3/shaka-project__shaka-player/test__test__assets__hls-ts-audio-muxed-in-video__main.ts";

std::span<const std::uint8_t> wholePackets(const std::string& file) {
  const std::size_t size = file.size() - file.size() % MpegTsId3Reader::kPacketSize;
  return {reinterpret_cast<const std::uint8_t*>(file.data()), size};
}

void BM_Id3Reader(benchmark::State& state, const char* file) {
  const auto& bytes = quorin::bench::corpusFile(file);
  if (!bytes) {
    state.SkipWithError(quorin::bench::missingCorpusFileMessage(file).c_str());
    return;
  }
  const auto segment = wholePackets(*bytes);
  const auto probe = MpegTsId3Reader::read(segment);
  if (!probe.ok() || probe.tags.empty()) {
    state.SkipWithError("the reader found a fault or no tag in the sample");
    return;
  }
  for (auto _ : state) {
    auto result = MpegTsId3Reader::read(segment);
    benchmark::DoNotOptimize(result.tags.data());
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(segment.size() / MpegTsId3Reader::kPacketSize));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(segment.size()));
  state.counters["tags"] = static_cast<double>(probe.tags.size());
}

void BM_Id3Reader_Baseline(benchmark::State& state, const char* file) {
  const auto& bytes = quorin::bench::corpusFile(file);
  if (!bytes) {
    state.SkipWithError(quorin::bench::missingCorpusFileMessage(file).c_str());
    return;
  }
  const auto segment = wholePackets(*bytes);
  for (auto _ : state) {
    std::size_t inSync = 0;
    for (std::size_t at = 0; at < segment.size(); at += MpegTsId3Reader::kPacketSize) {
      inSync += segment[at] == 0x47 ? 1 : 0;
    }
    benchmark::DoNotOptimize(inSync);
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(segment.size() / MpegTsId3Reader::kPacketSize));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(segment.size()));
}

BENCHMARK_CAPTURE(BM_Id3Reader, audio, kAudioSegment)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Id3Reader_Baseline, audio, kAudioSegment)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Id3Reader, muxed_video, kMuxedSegment)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Id3Reader_Baseline, muxed_video, kMuxedSegment)->Unit(benchmark::kMicrosecond);

}  // namespace
