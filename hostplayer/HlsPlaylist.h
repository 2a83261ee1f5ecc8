// The two kinds of HLS playlist the simulated player reads, and a line reader for them: a
// master playlist's variant streams, and a media playlist's segments with the tags that pace
// playback (target duration, media sequence, playlist type, end list).
// The reader keeps to the RFC 8216 rules a client must apply: the text opens with
// "#EXTM3U", each segment is an "#EXTINF" line followed by its URI line, tags it does not
// know and comments are skipped. Anything else that is malformed answers an error, never a
// partial playlist. Plain values and stateless functions; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

struct HlsVariant {
  // As written: relative URIs are resolved by the reader's caller.
  std::string uri;
  std::int64_t bandwidth = 0;
};

struct HlsMasterPlaylist {
  std::vector<HlsVariant> variants;  // in playlist order
};

struct HlsSegment {
  std::string uri;
  double duration = 0.0;
  std::int64_t sequence = 0;
};

struct HlsMediaPlaylist {
  enum class Type { Unspecified, Event, Vod };

  double targetDuration = 0.0;
  std::int64_t mediaSequence = 0;
  Type type = Type::Unspecified;
  // "#EXT-X-ENDLIST": no segment will be added.
  bool endList = false;
  std::vector<HlsSegment> segments;  // in playlist order, numbered from mediaSequence

  // A playlist the player must reload (live or event) rather than play to its end.
  bool isLive() const { return !endList && type != Type::Vod; }
  double totalDuration() const;
};

class HlsPlaylist {
 public:
  // Bounds on what a playlist may hold, so that outside input cannot grow memory without limit.
  static constexpr std::size_t kMaxEntries = 100000;
  static constexpr std::size_t kMaxLineLength = 8192;

  // Whether the text is a master playlist (it lists variant streams).
  static bool isMaster(std::string_view text);
  static std::optional<HlsMasterPlaylist> readMaster(std::string_view text, std::string& error);
  static std::optional<HlsMediaPlaylist> readMedia(std::string_view text, std::string& error);
};

}  // namespace kivo
