// Whether the host player has the data it needs to keep playing.
#pragma once

namespace kivo {

enum class BufferingState : int {
  Idle = 0,       // nothing is being played
  Buffering = 1,  // waiting for data: opening a stream, after a seek, or stalled
  Ready = 2,      // enough data at the playhead to play
};

}  // namespace kivo
