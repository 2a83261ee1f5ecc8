// The notifications a video player side posts for the session manager to follow playback,
// and the keys of their user information. Each constant's name equals its text. Values
// travel with these types: playhead double seconds, completed and muted bool, error
// platform::Error, metadata std::shared_ptr<QNTimedMetadata>.
//
// Sender: the player side posts each of them with its QNVideoPlayer as sender, identified
// by the address of that interface (`static_cast<const QNVideoPlayer*>(player)`), which is
// the address the session manager observes. They may be posted on any thread.
#pragma once

namespace quorin {

inline constexpr const char* kQuPlayheadKey = "kQuPlayheadKey";
inline constexpr const char* kQuCompletedKey = "kQuCompletedKey";
inline constexpr const char* kQuErrorKey = "kQuErrorKey";
inline constexpr const char* kQuMetadataKey = "kQuMetadataKey";
inline constexpr const char* kQuMutedKey = "kQuMutedKey";

inline constexpr const char* QuPlaybackStartedNotification = "QuPlaybackStartedNotification";
inline constexpr const char* QuPlaybackEndedNotification = "QuPlaybackEndedNotification";
inline constexpr const char* QuPlaybackPausedNotification = "QuPlaybackPausedNotification";
inline constexpr const char* QuPlaybackErrorNotification = "QuPlaybackErrorNotification";
inline constexpr const char* QuPlaybackStalledNotification = "QuPlaybackStalledNotification";
inline constexpr const char* QuPlaybackReadyNotification = "QuPlaybackReadyNotification";
inline constexpr const char* QuTimedMetadataNotification = "QuTimedMetadataNotification";
inline constexpr const char* QuPlaybackVolumeChangedNotification =
    "QuPlaybackVolumeChangedNotification";
inline constexpr const char* QuPlaybackContinuedNotification = "QuPlaybackContinuedNotification";

// Observed by the session manager like the others, but not one of the public names.
namespace internal {
inline constexpr const char* kQuPlaybackResumedNotification = "QuPlaybackResumedNotification";
}  // namespace internal

}  // namespace quorin
