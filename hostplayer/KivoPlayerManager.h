// The host library's view of the screen a host player is shown on; it reports the gestures,
// full-screen changes and rotations of that screen to the player's observers.
// Lifetime: holds its player weakly.
#pragma once

#include <memory>

namespace kivo {

class KivoPlayer;

class KivoPlayerManager {
 public:
  explicit KivoPlayerManager(std::weak_ptr<KivoPlayer> player) : player_(std::move(player)) {}
  std::shared_ptr<KivoPlayer> player() const { return player_.lock(); }

 private:
  std::weak_ptr<KivoPlayer> player_;
};

}  // namespace kivo
