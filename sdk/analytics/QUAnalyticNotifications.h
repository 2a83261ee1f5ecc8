// The analytic notifications that sessions and the session manager post, and the keys of
// their user information. Values travel with these types: advert std::shared_ptr<QUAdvert>,
// ad break std::shared_ptr<QUAdBreak>, creative std::shared_ptr<QUCreative>, icon
// std::shared_ptr<QUIcon>, playhead position double, tracking event std::int64_t.
#pragma once

namespace quorin {

inline constexpr const char* kQuContentStartNotification = "QuContentStartNotification";
inline constexpr const char* kQuContentPauseNotification = "QuContentPauseNotification";
inline constexpr const char* kQuContentResumeNotification = "QuContentResumeNotification";
inline constexpr const char* kQuContentEndNotification = "QuContentEndNotification";
inline constexpr const char* kQuAdvertTrackingEventNotification =
    "QuAdvertTrackingEventNotification";
inline constexpr const char* kQuNonLinearTrackingEventNotification =
    "QuNonLinearTrackingEventNotification";
inline constexpr const char* kQuAdvertBreakStartNotification = "QuAdvertBreakStartNotification";
inline constexpr const char* kQuAdvertBreakEndNotification = "QuAdvertBreakEndNotification";
inline constexpr const char* kQuAdvertStartNotification = "QuAdvertStartNotification";
inline constexpr const char* kQuAdvertEndNotification = "QuAdvertEndNotification";
inline constexpr const char* kQuLinearClickThroughNotification = "QuLinearClickThroughNotification";
inline constexpr const char* kQuNonlinearClickThroughNotification =
    "QuNonlinearClickThroughNotification";
inline constexpr const char* kQuIconClickThroughNotification = "QuIconClickThroughNotification";
inline constexpr const char* kQuIconViewThroughNotification = "QuIconViewThroughNotification";
inline constexpr const char* kQuVASTReceivedNotification = "QuVASTReceivedNotification";
inline constexpr const char* kQuVMAPReceivedNotification = "QuVMAPReceivedNotification";

inline constexpr const char* kQuPlayheadPosition = "kQuPlayheadPosition";
inline constexpr const char* kQuAdvertItem = "kQuAdvertItem";
inline constexpr const char* kQuTrackingEvent = "kQuTrackingEvent";
inline constexpr const char* kQuNonLinearItem = "kQuNonLinearItem";
inline constexpr const char* kQuAdBreakItem = "kQuAdBreakItem";
inline constexpr const char* kQuLinearItem = "kQuLinearItem";
inline constexpr const char* kQuIconItem = "kQuIconItem";
inline constexpr const char* kQuPayloadKey = "kQuPayloadKey";
// The stream an event belongs to, as the address of its session (const void*, compared only):
// with two streams in one process, each manager's publisher delivers only its own.
inline constexpr const char* kQuSessionKey = "kQuSessionKey";

}  // namespace quorin
