// The host player's observer interface. Every operation is optional: its default body does
// nothing, so an observer overrides only what it needs.
// Calls arrive on the thread that drives the host player (the main thread); the player holds
// its observers weakly, so an observer that has been destroyed is never called.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hostplayer/AVMetadataItem.h"
#include "hostplayer/StreamInfo.h"

namespace kivo {

class KivoPlayer;
class KivoPlayerManager;

class PlayerEventObserver {
 public:
  virtual ~PlayerEventObserver() = default;

  virtual void willHandleUrl(KivoPlayer& player) {}
  // The host player made a new platform player (AVPlayer) for the URL it was given.
  virtual void onAVPlayerCreation(KivoPlayer& player) {}
  virtual void onKivoError(KivoPlayer& player, std::int64_t error) {}
  virtual void onKivoPlaybackStateChanged(KivoPlayer& player) {}
  virtual void onKivoBufferingStateChanged(KivoPlayer& player) {}
  virtual void onKivoPositionChange(KivoPlayer& player) {}
  virtual void onKivoTimeChange(KivoPlayer& player) {}
  virtual void onKivoCuepointReached(KivoPlayer& player, double atTime) {}
  virtual void onKivoPlaybackEnded(KivoPlayer& player) {}
  virtual void onKivoReplay(KivoPlayer& player) {}
  virtual void onHandledResignActive(KivoPlayer& player) {}
  virtual void onHandledDidBecomeActive(KivoPlayer& player) {}
  virtual void onStreamInformationChanged(KivoPlayer& player, const StreamInfo& streamInfo) {}
  virtual void willStop(KivoPlayer& player) {}
  virtual void onEnabledLogs(KivoPlayer& player) {}
  virtual void onDisabledLogs(KivoPlayer& player) {}
  virtual void onTimedMetadata(KivoPlayer& player, const TimedMetadataList& metadata) {}
  virtual void onSeekBegan() {}
  virtual void onSeekEnd() {}
  virtual void onKivoTap(KivoPlayerManager& manager) {}
  virtual void onKivoDoubleTap(KivoPlayerManager& manager) {}
  virtual void onEnterFullscreen(KivoPlayerManager& manager) {}
  virtual void onExitFullscreen(KivoPlayerManager& manager) {}
  virtual void willEnterFullscreen(KivoPlayerManager& manager) {}
  virtual void willExitFullscreen(KivoPlayerManager& manager) {}
  virtual void onPlayerRotate(KivoPlayerManager& manager) {}
};

}  // namespace kivo
