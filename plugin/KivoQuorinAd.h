// The plug-in that joins one host player (kivo::KivoPlayer) to the ad-tracking SDK: it asks
// for the session the application wants, hands the session's stream to the host player, and
// turns what the host player and its platform player item report (state changes, item
// notifications, key-value changes, ID3 timed metadata) into the player notifications that
// the session manager follows, posted with the plug-in's video player as sender. It is also
// the session's video player and an analytic observer that logs each event by name.
//
// Lifetime: made by initWithKivoPlayer() or initWithStreamSource() (shared). It holds the host
// player and the observed item weakly, and keeps the session manager it is given (and, for a
// live stream started through the initialisation proxy, the session adapter until the
// manager has reported). The host player, the notification centre and the item hold it
// weakly, and its destructor removes every registration it made, so nothing reaches a
// destroyed plug-in.
// Sessions: the last handleUrl wins. An outcome of an earlier request that arrives later is
// dropped and its manager shut down; an earlier session that is playing is replaced when the
// latest request initialises. When the host player it was made with goes away, the plug-in
// shuts its session manager down the next time the session asks it anything (the playhead
// heartbeat, a beacon's playhead, a policy question) or reports an analytic event, so a
// playhead that now answers 0 is never tracked and no beacon goes out after that; and at the
// latest kHostPlayerCheckSeconds after, so a live session between breaks, which asks nothing,
// does not go on polling the service for a player that is gone.
// Thread-safety: none of its own; every entry runs on the thread that delivers it (the main
// thread for the host player stand-ins and the SDK). Lines go to the platform's standard-output
// line log.
//
// Usage, on the main thread, which then drives the main loop:
// ```
// auto player = kivo::KivoPlayer::create();
// auto plugin = quorin::KivoQuorinAd::initWithKivoPlayer(player);
// plugin->addAnalyticObserver(adEvents);   // the application's QNAnalyticObserver
// plugin->addErrorObserver(errors);        // and its KivoQuorinErrorObserver, both kept alive
// quorin::QNSessionProperties properties;
// properties.setCsmPatterns(std::vector<std::string>{"^csm\\.example\\.net$"});
// plugin->handleUrl("https://csm.example.net/vod/title.vmap", quorin::QuorinStreamType::VOD,
//                   properties);
// quorin::platform::MainLoop::shared().run();   // until stop()
// ```
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostplayer/AVPlayerItem.h"
#include "hostplayer/KivoPlayer.h"
#include "hostplayer/PlayerEventObserver.h"
#include "platform/Error.h"
#include "platform/KeyValueObserving.h"
#include "platform/NotificationCenter.h"
#include "platform/ObserverList.h"
#include "platform/Timer.h"
#include "platform/Url.h"
#include "plugin/KivoQuorinErrorObserver.h"
#include "plugin/QuorinStreamType.h"
#include "sdk/analytics/QNAnalyticObserver.h"
#include "sdk/session/QNSessionManagerObserver.h"
#include "sdk/session/QNSessionProperties.h"
#include "sdk/session/QNVideoPlayer.h"

namespace quorin {

class QNSessionAdapter;
class QNSessionManager;

class KivoQuorinAd : public std::enable_shared_from_this<KivoQuorinAd>,
                     public kivo::PlayerEventObserver,
                     public QNSessionManagerObserver,
                     public QNAnalyticObserver,
                     public QNVideoPlayer,
                     public platform::KeyValueObserver {
 public:
  // A plug-in registered with `player` as its event observer.
  [[nodiscard]] static std::shared_ptr<KivoQuorinAd> initWithKivoPlayer(
      const std::shared_ptr<kivo::KivoPlayer>& player);
  // A plug-in without host player; the URL is not kept.
  [[nodiscard]] static std::shared_ptr<KivoQuorinAd> initWithStreamSource(const platform::Url& url);
  ~KivoQuorinAd() override;
  KivoQuorinAd(const KivoQuorinAd&) = delete;
  KivoQuorinAd& operator=(const KivoQuorinAd&) = delete;

  // Requests a session of `type` for `url`; text that is not a URL, or NoTargetType, requests
  // nothing. The outcome arrives through sessionDidInitialise / operationDidFailWithError,
  // unless a later handleUrl has superseded this one.
  virtual void handleUrl(const std::string& url, QuorinStreamType type,
                         const QNSessionProperties& properties);

  // The application's own analytic observers: each is subscribed to the session of every
  // outcome the plug-in receives from now on, and to the current one. Held weakly, as the
  // session's publisher holds its subscribers: the application keeps its observer alive.
  void addAnalyticObserver(const std::shared_ptr<QNAnalyticObserver>& observer);
  // The application's error observers: each hears every session error (failed requests and
  // polls) and every playback error from now on. Held weakly, like the analytic observers.
  // Nobody observing, errors are dropped.
  void addErrorObserver(const std::shared_ptr<KivoQuorinErrorObserver>& observer);

  // Properties.
  std::shared_ptr<kivo::KivoPlayer> kivoPlayer() const { return kivoPlayer_.lock(); }
  void setKivoPlayer(const std::shared_ptr<kivo::KivoPlayer>& player) {
    kivoPlayer_ = player;
    hostPlayerGiven_ = player != nullptr;
  }
  std::shared_ptr<kivo::AVPlayerItem> currentItem() const { return currentItem_.lock(); }
  // Only names the item; registrations are made by onAVPlayerCreation.
  void setCurrentItem(const std::shared_ptr<kivo::AVPlayerItem>& item) { currentItem_ = item; }
  bool stalled() const { return stalled_; }
  void setStalled(bool stalled) { stalled_ = stalled; }
  // The context tokens of the five item observations.
  void* itemStatusObservationContext() { return &ItemStatusObservationContext; }
  void* itemTimedMetadataObservationContext() { return &ItemTimedMetadataObservationContext; }
  void* bufferEmptyObservationContext() { return &BufferEmptyObservationContext; }
  void* boltObservationContext() { return &BoltObservationContext; }
  void* volumeObservationContext() { return &VolumeObservationContext; }
  // The sender of every notification the plug-in posts: its video player.
  const void* notificationSender() const { return static_cast<const QNVideoPlayer*>(this); }

  // Item notification handlers.
  virtual void playerItemDidReachEnd(const platform::Notification& notification);
  virtual void playerItemFailedToReachEnd(const platform::Notification& notification);
  virtual void playerItemStalled(const platform::Notification& notification);
  // Key-value changes of the observed item; the context token alone selects the branch.
  void observeValueForKeyPath(const std::string& keyPath, const void* object,
                              const platform::KeyValueChange& change, void* context) override;
  // Posts `name` with values[i] under keys[i] (a later equal key wins), the plug-in as sender,
  // on the calling thread; lists of different lengths post nothing.
  virtual void notify(const std::vector<std::any>& values, const std::vector<std::string>& keys,
                      const std::string& name);

  // kivo::PlayerEventObserver
  void onAVPlayerCreation(kivo::KivoPlayer& player) override;
  void onKivoPlaybackStateChanged(kivo::KivoPlayer& player) override;
  void onKivoBufferingStateChanged(kivo::KivoPlayer& player) override;

  // QNSessionManagerObserver
  void sessionDidInitialise(const std::shared_ptr<QNSessionManager>& manager,
                            const std::shared_ptr<QNStream>& stream) override;
  void operationDidFailWithError(const std::optional<platform::Error>& error) override;
  double playheadPosition() override;

  // QNVideoPlayer
  double currentTime() const override;
  double duration() const override;
  float rate() const override;
  void setRate(float rate) override;

  // QNAnalyticObserver
  void contentDidStart(double playhead) override;
  void contentDidPause(double playhead) override;
  void contentDidResume(double playhead) override;
  void contentDidEnd(double playhead) override;
  void trackingEventDidOccur(QNETrackingEvent event,
                             const std::shared_ptr<QNAdvert>& advert) override;
  void trackingEventDidOccur(QNETrackingEvent event,
                             const std::shared_ptr<QNNonLinearCreative>& creative) override;
  void advertBreakDidStart(const std::shared_ptr<QNAdBreak>& adBreak) override;
  void advertBreakDidEnd(const std::shared_ptr<QNAdBreak>& adBreak) override;
  std::optional<std::vector<std::string>> advertDidStart(
      const std::shared_ptr<QNAdvert>& advert) override;
  void advertDidEnd(const std::shared_ptr<QNAdvert>& advert) override;
  void linearClickThroughDidOccur(const std::shared_ptr<QNLinearCreative>& creative) override;
  void nonlinearClickThroughDidOccur(const std::shared_ptr<QNNonLinearCreative>& creative) override;
  void vastPayloadReceived(const std::any& payload) override;
  void timelineUpdateReceived(const std::any& payload) override;

  struct PrivateTag {};
  explicit KivoQuorinAd(PrivateTag) {}

  // How often, at most, a session that runs looks whether the host player has gone.
  static constexpr double kHostPlayerCheckSeconds = 2.0;

 private:
  class SessionRequest;

  // Whether the host player the plug-in was given has gone; if so, the session manager is
  // shut down (again: a session initialised since must not track either).
  bool shutDownIfHostPlayerHasGone() const;
  // The same check, made on the main thread once the work under way there is done.
  void postHostPlayerCheck() const;
  // Makes the check every kHostPlayerCheckSeconds while a session runs with a host player.
  void watchHostPlayer();
  // Prints an analytic callback's name; the host player's loss is looked at once the
  // session has finished the work that reported it.
  void heard(const char* callback);
  // The error the error paths report: the platform player's, or one of the plug-in's own.
  platform::Error errorToReport() const;
  void postWithPlayhead(const char* name);
  void postEnded();
  void handleTimedMetadata();
  void handleBufferLikelyToKeepUp();
  bool rateIsZero() const;
  void requestLiveSession(const platform::Url& url, const QNSessionProperties& properties,
                          SessionRequest& request);
  // Hands `error` to every live error observer.
  void reportError(const platform::Error& error, bool playback);
  // Removes the item notifications and observations from `item`.
  void detachFrom(kivo::AVPlayerItem& item);

  std::weak_ptr<kivo::KivoPlayer> kivoPlayer_;
  std::weak_ptr<kivo::AVPlayerItem> currentItem_;
  // Only their addresses are used: the context tokens of the item observations.
  std::int64_t ItemStatusObservationContext = 0;
  std::int64_t ItemTimedMetadataObservationContext = 0;
  std::int64_t BufferEmptyObservationContext = 0;
  std::int64_t BoltObservationContext = 0;
  std::int64_t VolumeObservationContext = 0;
  bool stalled_ = false;

  // The host player was paused: its next playing state is a resumption, not a start.
  bool paused_ = false;
  // The current item's end was reported; a second report of the same end is dropped.
  bool endPosted_ = false;
  // A host player was given: its absence now means it has gone.
  bool hostPlayerGiven_ = false;
  // The session manager of the latest initialised session; the plug-in owns it.
  std::shared_ptr<QNSessionManager> sessionManager_;
  // The repeating check of watchHostPlayer; invalidated once the host player has gone.
  std::shared_ptr<platform::Timer> hostPlayerWatch_;
  platform::ObserverList<QNAnalyticObserver, platform::ObserverHold::Weak> applicationObservers_;
  // The latest handleUrl: only its outcome is taken. Earlier ones go when it replaces them,
  // and their managers then report to nobody.
  std::shared_ptr<SessionRequest> latestRequest_;
  // The request whose session sessionManager_ tracks: that manager's observer, kept while
  // it plays.
  std::shared_ptr<SessionRequest> sessionRequest_;
  platform::ObserverList<KivoQuorinErrorObserver, platform::ObserverHold::Weak> errorObservers_;
};

}  // namespace quorin
