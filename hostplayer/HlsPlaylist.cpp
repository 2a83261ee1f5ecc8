/*
 * Turns playlist text into master or media playlist values in one forward pass. LineReader hands
 * out trimmed, counted lines, and small helpers match tags and parse numbers and attributes for
 * the two readers. Both readers carry state across lines: what the last variant or segment tag
 * announced is held until a URI line turns it into an entry. Every refusal fills error and returns
 * nullopt, so a half-built playlist is dropped; on success error is left untouched.
 */
#include "hostplayer/HlsPlaylist.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace kivo {
namespace {

// Splits the text into lines (LF or CRLF), trimmed of surrounding blanks.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}

  std::optional<std::string_view> next() {
    if (rest_.empty()) return std::nullopt;
    // With no line break left, end is npos: substr takes the whole rest and rest_ becomes empty,
    // so an unterminated last line is still returned. A final newline produces no extra empty
    // line.
    const std::size_t end = rest_.find('\n');
    std::string_view line = rest_.substr(0, end);
    rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
    // Blank lines count too, so the number in an error message matches the text, starting at 1.
    ++number_;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
  }
  std::size_t number() const { return number_; }

 private:
  std::string_view rest_;
  std::size_t number_ = 0;
};

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The value after "TAG:" when the line is that tag.
std::optional<std::string_view> tagValue(std::string_view line, std::string_view tag) {
  // Requiring the colon right after the name keeps a tag from matching a longer one that begins
  // the same way. "TAG:" alone gives an empty value, not nullopt.
  if (!startsWith(line, tag) || line.size() <= tag.size() || line[tag.size()] != ':')
    return std::nullopt;
  return line.substr(tag.size() + 1);
}

// decimal-integer: 1 to 20 digits, nothing else.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Twenty digits can exceed the 64-bit range; from_chars reports that as an error, so the number
  // is refused and never wraps.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// decimal-floating-point: digits with an optional fraction, no sign, no exponent.
std::optional<double> decimalFloat(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool point = false;
  // This scan comes first because from_chars alone would also take a minus sign, an exponent,
  // "inf" or "nan". "9.009" passes; ".5" and "1.2.3" do not.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.' && !point && i > 0) {
      point = true;
    } else if (text[i] < '0' || text[i] > '9') {
      return std::nullopt;
    }
  }
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// The value of one attribute of an attribute list ("A=1,B=\"x,y\""), quotes removed.
std::optional<std::string_view> attribute(std::string_view list, std::string_view name) {
  // Walks the list pair by pair, so a comma or equals sign inside quotes is not taken for a
  // separator. For B in A=1,B="x,y" the first pair ends at index 3, i becomes 4, the quotes are
  // found at 6 and 10, and x,y is returned.
  std::size_t i = 0;
  while (i < list.size()) {
    const std::size_t eq = list.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = list.substr(i, eq - i);
    std::size_t valueStart = eq + 1;
    std::size_t valueEnd;
    std::string_view value;
    if (valueStart < list.size() && list[valueStart] == '"') {
      const std::size_t close = list.find('"', valueStart + 1);
      if (close == std::string_view::npos) return std::nullopt;
      value = list.substr(valueStart + 1, close - valueStart - 1);
      valueEnd = close + 1;
    } else {
      valueEnd = std::min(list.find(',', valueStart), list.size());
      value = list.substr(valueStart, valueEnd - valueStart);
    }
    if (key == name) return value;
    // Only a comma or the end of the list may follow a closing quote; otherwise the next key would
    // start in the wrong place.
    if (valueEnd < list.size() && list[valueEnd] != ',') return std::nullopt;
    i = valueEnd + 1;
  }
  return std::nullopt;
}

// Consumes the first line, so a reader must call this before its own loop, which then starts at
// the second line.
bool opensPlaylist(LineReader& lines, std::string& error) {
  const auto first = lines.next();
  if (!first || *first != "#EXTM3U") {
    error = "the playlist does not open with #EXTM3U";
    return false;
  }
  return true;
}

std::string atLine(const LineReader& lines, const std::string& what) {
  return "line " + std::to_string(lines.number()) + ": " + what;
}

}  // namespace

double HlsMediaPlaylist::totalDuration() const {
  double total = 0.0;
  for (const auto& s : segments) total += s.duration;
  return total;
}

// Looks only for a variant tag and does not check the opening line; readMaster does that when it
// reads the same text again.
bool HlsPlaylist::isMaster(std::string_view text) {
  LineReader lines(text);
  while (const auto line = lines.next()) {
    if (tagValue(*line, "#EXT-X-STREAM-INF")) return true;
  }
  return false;
}

std::optional<HlsMasterPlaylist> HlsPlaylist::readMaster(std::string_view text,
                                                         std::string& error) {
  LineReader lines(text);
  if (!opensPlaylist(lines, error)) return std::nullopt;
  HlsMasterPlaylist playlist;
  std::optional<HlsVariant> pending;
  while (const auto line = lines.next()) {
    if (line->size() > kMaxLineLength) {
      error = atLine(lines, "line too long");
      return std::nullopt;
    }
    if (line->empty()) continue;
    if (const auto attributes = tagValue(*line, "#EXT-X-STREAM-INF")) {
      if (pending) {
        error = atLine(lines, "#EXT-X-STREAM-INF without its URI");
        return std::nullopt;
      }
      const auto bandwidth = attribute(*attributes, "BANDWIDTH");
      const auto value = bandwidth ? decimalInteger(*bandwidth) : std::nullopt;
      if (!value) {
        error = atLine(lines, "#EXT-X-STREAM-INF without a valid BANDWIDTH");
        return std::nullopt;
      }
      pending = HlsVariant{std::string(), *value};
      continue;
    }
    if (line->front() == '#') continue;  // other tags and comments
    if (!pending) continue;              // a URI outside a variant (a master lists no segments)
    pending->uri = std::string(*line);
    playlist.variants.push_back(std::move(*pending));
    // Moving out of an optional leaves it engaged, so without this reset the next variant tag
    // would be refused as following one that lacks its URI.
    pending.reset();
    // Tested after the push, so exactly kMaxEntries variants are still accepted.
    if (playlist.variants.size() > kMaxEntries) {
      error = "too many variants";
      return std::nullopt;
    }
  }
  if (pending) {
    error = "#EXT-X-STREAM-INF without its URI at the end";
    return std::nullopt;
  }
  if (playlist.variants.empty()) {
    error = "the master playlist lists no variant stream";
    return std::nullopt;
  }
  return playlist;
}

std::optional<HlsMediaPlaylist> HlsPlaylist::readMedia(std::string_view text, std::string& error) {
  LineReader lines(text);
  if (!opensPlaylist(lines, error)) return std::nullopt;
  HlsMediaPlaylist playlist;
  bool haveTarget = false;
  bool haveSequence = false;
  // The duration of the last #EXTINF, while its URI line is awaited; negative when none.
  double pendingDuration = -1.0;
  while (const auto line = lines.next()) {
    if (line->size() > kMaxLineLength) {
      error = atLine(lines, "line too long");
      return std::nullopt;
    }
    if (line->empty()) continue;
    if (const auto value = tagValue(*line, "#EXT-X-TARGETDURATION")) {
      const auto seconds = decimalInteger(*value);
      if (!seconds || *seconds == 0) {
        error = atLine(lines, "invalid #EXT-X-TARGETDURATION");
        return std::nullopt;
      }
      playlist.targetDuration = static_cast<double>(*seconds);
      haveTarget = true;
    } else if (const auto value = tagValue(*line, "#EXT-X-MEDIA-SEQUENCE")) {
      const auto sequence = decimalInteger(*value);
      // Bounded so that numbering the segments cannot overflow.
      const bool inRange = sequence && *sequence <= std::numeric_limits<std::int64_t>::max() -
                                                        std::int64_t(kMaxEntries);
      // Segments are numbered as they are read, so a sequence number that came after the first one
      // would disagree with numbers already given out. It is also refused between an #EXTINF and
      // its URI, and when repeated.
      if (!inRange || haveSequence || !playlist.segments.empty() || pendingDuration >= 0.0) {
        error = atLine(lines, "invalid or misplaced #EXT-X-MEDIA-SEQUENCE");
        return std::nullopt;
      }
      playlist.mediaSequence = *sequence;
      haveSequence = true;
    } else if (const auto value = tagValue(*line, "#EXT-X-PLAYLIST-TYPE")) {
      if (*value == "EVENT") {
        playlist.type = HlsMediaPlaylist::Type::Event;
      } else if (*value == "VOD") {
        playlist.type = HlsMediaPlaylist::Type::Vod;
      } else {
        error = atLine(lines, "unknown #EXT-X-PLAYLIST-TYPE");
        return std::nullopt;
      }
    } else if (*line == "#EXT-X-ENDLIST") {
      playlist.endList = true;
    } else if (const auto value = tagValue(*line, "#EXTINF")) {
      if (pendingDuration >= 0.0) {
        error = atLine(lines, "#EXTINF without its URI");
        return std::nullopt;
      }
      // The title after the comma is dropped. Without a comma find gives npos, and the whole value
      // is parsed.
      const auto duration = decimalFloat(value->substr(0, value->find(',')));
      // A duration of 0 is valid, which is why "none" is negative; decimalFloat accepts no sign,
      // so a parsed duration cannot be mistaken for it.
      pendingDuration = duration.value_or(-1.0);
      if (!duration) {
        error = atLine(lines, "invalid #EXTINF duration");
        return std::nullopt;
      }
    } else if (tagValue(*line, "#EXT-X-STREAM-INF")) {
      error = atLine(lines, "a master playlist tag in a media playlist");
      return std::nullopt;
    } else if (line->front() == '#') {
      // Tags this player does not act on, and comments.
    } else {
      if (pendingDuration < 0.0) {
        error = atLine(lines, "a segment URI without #EXTINF");
        return std::nullopt;
      }
      if (playlist.segments.size() >= kMaxEntries) {
        error = "too many segments";
        return std::nullopt;
      }
      // With a media sequence of 50 and two segments already stored, this one is number 52.
      const std::int64_t sequence = playlist.mediaSequence + std::int64_t(playlist.segments.size());
      playlist.segments.push_back(HlsSegment{std::string(*line), pendingDuration, sequence});
      pendingDuration = -1.0;
    }
  }
  if (pendingDuration >= 0.0) {
    error = "#EXTINF without its URI at the end";
    return std::nullopt;
  }
  // Checked only at the end because the tag is accepted at any place in the playlist.
  if (!haveTarget) {
    error = "the media playlist has no #EXT-X-TARGETDURATION";
    return std::nullopt;
  }
  return playlist;
}

}  // namespace kivo
