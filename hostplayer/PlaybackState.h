// The host player's playback state. Observers compare states by raw value, and a plug-in acts
// on a state by its position in this list, so the order of the cases is fixed.
#pragma once

namespace kivo {

enum class PlaybackState : int {
  Stopped = 0,  // nothing playing: before the first URL, or after stop()
  Playing = 1,
  Paused = 2,
  Loading = 3,  // a URL is being opened and is not ready to play yet
  Ended = 4,    // an on-demand stream played to its end
};

}  // namespace kivo
