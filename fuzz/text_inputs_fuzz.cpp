// Arbitrary bytes as the short texts that reach the SDK from outside: URLs and references to
// resolve, query strings, service URLs with pattern settings, clock texts, timed-metadata
// sequence texts ("N:M"), URL macros and percent escapes. The input is cut at NUL bytes into
// up to four texts, each used wherever a text of its kind goes. The checks trap when a
// documented property breaks.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TextUtils.h"
#include "platform/Url.h"
#include "sdk/parsing/QUParsingUtils.h"
#include "sdk/session/QNSessionProperties.h"
#include "sdk/session/QNTimedMetadata.h"
#include "sdk/tracking/QUSession.h"

namespace {

using namespace quorin;

std::vector<std::string_view> pieces(std::string_view input) {
  std::vector<std::string_view> parts;
  while (parts.size() < 3) {
    const auto cut = input.find('\0');
    if (cut == std::string_view::npos) break;
    parts.push_back(input.substr(0, cut));
    input.remove_prefix(cut + 1);
  }
  parts.push_back(input);
  while (parts.size() < 4) parts.emplace_back();
  return parts;
}

void urls(std::string_view text, std::string_view reference) {
  const auto url = platform::Url::parse(text);
  if (!url) return;
  // A parsed URL writes itself out as the text it was parsed from, and parses again.
  if (url->absoluteString() != text) __builtin_trap();
  if (url->port() && (*url->port() < 0 || *url->port() > 65535)) __builtin_trap();
  if (auto resolved = url->resolve(reference)) {
    if (!resolved->isAbsolute()) __builtin_trap();
    if (!platform::Url::parse(resolved->absoluteString())) __builtin_trap();
  }
  QUSession::buildInitURL(*url);
  QUSession::broadcastStreamAccessTypeFromUrl(*url);
  if (url->query()) QUSession::splitQuery(*url->query());
}

void serviceUrls(std::string_view text, std::string_view pattern) {
  const auto url = platform::Url::parse(text);
  if (!url) return;
  QNSessionProperties properties;
  properties.setCsmPatterns(std::vector<std::string>{std::string(pattern), "csm\\.example"});
  const auto id = QUSession::streamIdForCSMURL(*url, &properties);
  if (id && id->find('.') != std::string::npos) __builtin_trap();  // cut at its first "."
  QUSession::streamIdForCSMURL(*url, nullptr);
}

void clockTexts(std::string_view text) {
  const double seconds = QUParsingUtils::timeStringToSeconds(text);
  const std::string written = QUParsingUtils::millisToTimeString(seconds);
  (void)written;
  // A time the formatter writes reads back to itself, to the millisecond.
  if (std::isfinite(seconds) && seconds >= 0 && seconds < 1e6) {
    const double again =
        QUParsingUtils::timeStringToSeconds(QUParsingUtils::millisToTimeString(seconds));
    if (std::fabs(again - seconds) > 0.0011) __builtin_trap();
  }
}

void sequenceTexts(std::string_view text) {
  QNTimedMetadata record;
  record.setSegmentCount(7);
  // A refused text leaves the count as it was.
  if (!record.setSequenceFromString(text) && record.segmentCount() != 7) __builtin_trap();
  QNTimedMetadata::initWithMediaId(std::string("m"), std::string(text), std::string("S"), 0, 1.0);
}

void macrosAndEscapes(std::string_view text, std::string_view value) {
  const std::string macro = "[CONTENTPLAYHEAD]";
  const std::string replaced = QUParsingUtils::replaceMacro(text, macro, value);
  QUParsingUtils::containsMacro(replaced, macro);
  QUParsingUtils::resolveErrorUrl(text, 402);
  // What the encoder writes, the decoder reads back, for every UTF-8 text.
  if (platform::isValidUtf8(text)) {
    const auto decoded = platform::percentDecode(platform::percentEncodeComponent(text));
    if (!decoded || *decoded != text) __builtin_trap();
  }
  platform::percentDecode(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = pieces(std::string_view(reinterpret_cast<const char*>(data), size));
  urls(parts[0], parts[1]);
  serviceUrls(parts[0], parts[2]);
  clockTexts(parts[0]);
  sequenceTexts(parts[0]);
  macrosAndEscapes(parts[0], parts[3]);
  return 0;
}
