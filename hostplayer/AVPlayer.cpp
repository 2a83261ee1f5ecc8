#include "hostplayer/AVPlayer.h"

namespace kivo {

std::shared_ptr<AVPlayer> AVPlayer::playerWithPlayerItem(
    std::shared_ptr<AVPlayerItem> item, SimulatedPlayback::Settings settings,
    std::weak_ptr<SimulatedPlayback::Listener> listener) {
  auto playback = SimulatedPlayback::create(item, settings, std::move(listener));
  auto player = std::make_shared<AVPlayer>(PrivateTag{}, std::move(item), playback);
  playback->start();
  return player;
}

}  // namespace kivo
