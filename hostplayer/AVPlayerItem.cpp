/*
 * Keeps the item's state and turns each write into observer calls or notifications. The setters
 * store the new value before they call didChangeValueForKey, so code that reads the item from
 * inside that call finds the new value. The post methods store nothing and only send, with the
 * item as sender.
 */
#include "hostplayer/AVPlayerItem.h"

#include "platform/NotificationCenter.h"

namespace kivo {

using quorin::platform::NotificationCenter;

void AVPlayerItem::setStatus(AVPlayerItemStatus status,
                             std::optional<quorin::platform::Error> error) {
  // Replaced even when the status stays the same, and before the change is reported, so a status
  // observer can already read it. A call without an error clears the old one.
  error_ = std::move(error);
  if (status_ == status) return;
  status_ = status;
  didChangeValueForKey(kStatusKey);
}

void AVPlayerItem::setTimedMetadata(TimedMetadataList metadata) {
  // Every tag is a change, even one equal to the last: the platform reports each tag it reaches.
  timedMetadata_ = std::move(metadata);
  didChangeValueForKey(kTimedMetadataKey);
}

// The values are stored one at a time, so an observer called for an earlier key still reads the
// old values of the later ones.
void AVPlayerItem::setBufferState(bool empty, bool likelyToKeepUp, bool full) {
  if (bufferEmpty_ != empty) {
    bufferEmpty_ = empty;
    didChangeValueForKey(kPlaybackBufferEmptyKey);
  }
  if (likelyToKeepUp_ != likelyToKeepUp) {
    likelyToKeepUp_ = likelyToKeepUp;
    didChangeValueForKey(kPlaybackLikelyToKeepUpKey);
  }
  if (bufferFull_ != full) {
    bufferFull_ = full;
    didChangeValueForKey(kPlaybackBufferFullKey);
  }
}

void AVPlayerItem::setOutputVolume(float volume) {
  if (outputVolume_ == volume) return;
  outputVolume_ = volume;
  didChangeValueForKey(kOutputVolumeKey);
}

void AVPlayerItem::postDidPlayToEndTime() {
  NotificationCenter::defaultCenter().post(AVPlayerItemDidPlayToEndTimeNotification, this);
}

void AVPlayerItem::postFailedToPlayToEndTime(const quorin::platform::Error& error) {
  NotificationCenter::defaultCenter().post(AVPlayerItemFailedToPlayToEndTimeNotification, this,
                                           {{AVPlayerItemFailedToPlayToEndTimeErrorKey, error}});
}

void AVPlayerItem::postPlaybackStalled() {
  NotificationCenter::defaultCenter().post(AVPlayerItemPlaybackStalledNotification, this);
}

std::any AVPlayerItem::valueForKeyPath(const std::string& keyPath) const {
  // std::any_cast matches the exact type, so the enum is converted to the integer type observers
  // ask for.
  if (keyPath == kStatusKey) return static_cast<std::int64_t>(status_);
  if (keyPath == kTimedMetadataKey) {
    return timedMetadata_ ? std::any(*timedMetadata_) : std::any();
  }
  if (keyPath == kPlaybackBufferEmptyKey) return bufferEmpty_;
  if (keyPath == kPlaybackLikelyToKeepUpKey) return likelyToKeepUp_;
  if (keyPath == kPlaybackBufferFullKey) return bufferFull_;
  if (keyPath == kOutputVolumeKey) return outputVolume_;
  return {};
}

}  // namespace kivo
