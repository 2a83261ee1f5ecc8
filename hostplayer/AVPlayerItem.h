// The platform player item: one stream being played, as observers see it. Its state is
// key-value observable and its three notifications go through the default notification
// centre with the item as sender. The player that plays the item (SimulatedPlayback) is the
// only writer; the set...() and post...() operations are for it.
//
// Observed values (KeyValueChange::newValue): "status" std::int64_t (AVPlayerItemStatus),
// "timedMetadata" TimedMetadataList (empty std::any while the item has none),
// "playbackBufferEmpty", "playbackLikelyToKeepUp", "playbackBufferFull" bool, and
// "outputVolume" float. A change is reported only when the value changes, except that every
// tag reached is a "timedMetadata" change, even one equal to the last.
//
// Thread-safety: a main-thread object; observers are called on the main thread, synchronously,
// from inside the writer's call. Lifetime: shared; observers are held weakly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hostplayer/AVMetadataItem.h"
#include "platform/Error.h"
#include "platform/KeyValueObserving.h"

namespace kivo {

enum class AVPlayerItemStatus : std::int64_t { Unknown = 0, ReadyToPlay = 1, Failed = 2 };

inline constexpr const char* AVPlayerItemDidPlayToEndTimeNotification =
    "AVPlayerItemDidPlayToEndTimeNotification";
inline constexpr const char* AVPlayerItemFailedToPlayToEndTimeNotification =
    "AVPlayerItemFailedToPlayToEndTimeNotification";
inline constexpr const char* AVPlayerItemPlaybackStalledNotification =
    "AVPlayerItemPlaybackStalledNotification";
// User-information key of the failed-to-play-to-end notification: the platform::Error.
inline constexpr const char* AVPlayerItemFailedToPlayToEndTimeErrorKey =
    "AVPlayerItemFailedToPlayToEndTimeErrorKey";

class AVPlayerItem : public quorin::platform::KeyValueObservable {
 public:
  static constexpr const char* kStatusKey = "status";
  static constexpr const char* kTimedMetadataKey = "timedMetadata";
  static constexpr const char* kPlaybackBufferEmptyKey = "playbackBufferEmpty";
  static constexpr const char* kPlaybackLikelyToKeepUpKey = "playbackLikelyToKeepUp";
  static constexpr const char* kPlaybackBufferFullKey = "playbackBufferFull";
  static constexpr const char* kOutputVolumeKey = "outputVolume";

  explicit AVPlayerItem(std::string url) : url_(std::move(url)) {}

  const std::string& url() const { return url_; }
  AVPlayerItemStatus status() const { return status_; }
  // Set when the status is Failed.
  const std::optional<quorin::platform::Error>& error() const { return error_; }
  // The metadata current at the playhead; absent before the first tag.
  const std::optional<TimedMetadataList>& timedMetadata() const { return timedMetadata_; }
  bool isPlaybackBufferEmpty() const { return bufferEmpty_; }
  bool isPlaybackLikelyToKeepUp() const { return likelyToKeepUp_; }
  bool isPlaybackBufferFull() const { return bufferFull_; }
  float outputVolume() const { return outputVolume_; }

  // Writer side.
  void setStatus(AVPlayerItemStatus status, std::optional<quorin::platform::Error> error = {});
  void setTimedMetadata(TimedMetadataList metadata);
  // Reports "playbackBufferEmpty", then "playbackLikelyToKeepUp", then "playbackBufferFull",
  // each only if it changed.
  void setBufferState(bool empty, bool likelyToKeepUp, bool full);
  void setOutputVolume(float volume);
  void postDidPlayToEndTime();
  void postFailedToPlayToEndTime(const quorin::platform::Error& error);
  void postPlaybackStalled();

 protected:
  std::any valueForKeyPath(const std::string& keyPath) const override;

 private:
  const std::string url_;
  AVPlayerItemStatus status_ = AVPlayerItemStatus::Unknown;
  std::optional<quorin::platform::Error> error_;
  std::optional<TimedMetadataList> timedMetadata_;
  bool bufferEmpty_ = true;
  bool likelyToKeepUp_ = false;
  bool bufferFull_ = false;
  float outputVolume_ = 1.0f;
};

}  // namespace kivo
