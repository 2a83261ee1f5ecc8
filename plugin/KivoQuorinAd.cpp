#include "plugin/KivoQuorinAd.h"

#include <charconv>
#include <cmath>
#include <span>

#include "platform/LineLog.h"
#include "platform/MainLoop.h"
#include "platform/PostOnMainThread.h"
#include "platform/TextUtils.h"
#include "plugin/KivoQuorinPolicy.h"
#include "sdk/network/QNSessionAdapter.h"
#include "sdk/session/QNPlayerNotifications.h"
#include "sdk/session/QNSessionManager.h"
#include "sdk/session/QNTimedMetadata.h"

namespace quorin {
namespace {

using kivo::AVPlayerItem;
using kivo::PlaybackState;
using platform::NotificationCenter;

// The domain of the fallback error that errorToReport() builds when the platform player offers
// none.
constexpr const char* kPluginErrorDomain = "A[[";

void printLine(const std::string& line) { platform::LineLog::standardOutput().writeLine(line); }

// The code point that starts at text[i] and its length in bytes (the text is valid UTF-8).
char32_t codePointAt(std::string_view text, std::size_t i, std::size_t& length) {
  // Reads text[i] before any bounds check, so i must be less than text.size(). The lead byte gives
  // the length: 0xE2 is at least 0xE0 and below 0xF0, hence 3 bytes.
  const auto b = static_cast<unsigned char>(text[i]);
  length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // Keeps the loop below inside the text if a sequence is cut off at its end.
  length = std::min(length, text.size() - i);
  // The shift leaves just the payload bits of the lead byte, and each further byte adds six. For
  // E2 82 AC: 0xE2 & 0x0F = 0x2, then 0x82, then 0x20AC (the euro sign).
  char32_t c = length == 1 ? b : b & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k)
    c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return c;
}

// Marks that belong to the character before them: combining marks, variation selectors and
// the zero-width joiner with what it joins.
bool extendsCharacter(char32_t c) {
  // The joiner U+200D counts as an extension itself; the character after it does not match here
  // and is taken in by the `joined` flag of dropFirstCharacter().
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xE0100 && c <= 0xE01EF) || c == 0x200D;
}

// The text without its first user-perceived character (an ID3 text frame's encoding byte).
std::string dropFirstCharacter(std::string_view text) {
  if (text.empty()) return std::string();
  // CR LF is one user-perceived character, but LF is not in the ranges of extendsCharacter(), so
  // the pair needs its own case.
  if (text.substr(0, 2) == "\r\n") return std::string(text.substr(2));
  std::size_t length = 0;
  codePointAt(text, 0, length);
  std::size_t i = length;
  // True while the character just consumed was a joiner, which pulls in the next one whatever it
  // is. For "a", U+200D, "b", "c" the loop takes the joiner, then "b" because of the flag, and
  // stops at "c", leaving "c".
  bool joined = false;
  while (i < text.size()) {
    const char32_t c = codePointAt(text, i, length);
    if (!extendsCharacter(c) && !joined) break;
    joined = c == 0x200D;
    i += length;
  }
  return std::string(text.substr(i));
}

// The frame's data as UTF-8 text; absent without data, with data that is not UTF-8, or empty.
std::optional<std::string> frameText(const kivo::AVMetadataItem& item) {
  // The UTF-8 check here is what lets dropFirstCharacter() and codePointAt() rely on valid text. A
  // frame holding just its encoding byte still passes and becomes empty once that byte is dropped.
  const auto& data = item.dataValue();
  if (!data) return std::nullopt;
  auto text = platform::decodeUtf8(std::span<const std::uint8_t>(*data));
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// A whole decimal number ("12.5"); absent for anything else.
std::optional<double> decimalNumber(std::string_view text) {
  // The fixed format takes no exponent, so "1e3" stops at the "e" and is refused because `end` is
  // not the end of the text, as is "12.5s". from_chars also reads "inf" and "nan", which the
  // finiteness test turns away. A leading minus is accepted, a leading plus or space is not.
  double value = 0.0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

// One handleUrl: the observer its session manager (and, through a redirect or the proxy, the
// manager made after it) reports to. The outcome reaches the plug-in only while this is the
// latest request; the request then stays with the session it brought, as that manager's
// observer, while the plug-in tracks it. Holds the plug-in weakly.
class KivoQuorinAd::SessionRequest final : public QNSessionManagerObserver {
 public:
  explicit SessionRequest(std::weak_ptr<KivoQuorinAd> plugin) : plugin_(std::move(plugin)) {}

  void sessionDidInitialise(const std::shared_ptr<QNSessionManager>& manager,
                            const std::shared_ptr<QNStream>& stream) override {
    const auto plugin = plugin_.lock();
    if (plugin && plugin->latestRequest_.get() == this) {
      adapter.reset();
      plugin->sessionDidInitialise(manager, stream);
      plugin->sessionRequest_ = plugin->latestRequest_;
      return;
    }
    // Superseded: its stream is never played, and its manager follows nothing.
    if (manager && (!plugin || manager != plugin->sessionManager_)) manager->shutdown();
  }

  void operationDidFailWithError(const std::optional<platform::Error>& error) override {
    const auto plugin = plugin_.lock();
    if (!plugin) return;
    if (plugin->latestRequest_.get() == this) {
      adapter.reset();
    } else if (plugin->sessionRequest_.get() != this) {
      return;  // a superseded request's failure
    }
    plugin->operationDidFailWithError(error);
  }

  double playheadPosition() override {
    const auto plugin = plugin_.lock();
    return plugin ? plugin->playheadPosition() : 0.0;
  }

  // The initialisation proxy's adapter of a live request, kept until its manager reports:
  // dropping it ends the proxy before the player's playlist request reaches it.
  std::shared_ptr<QNSessionAdapter> adapter;

 private:
  const std::weak_ptr<KivoQuorinAd> plugin_;
};

// ---- construction and teardown ---------------------------------------------------------

std::shared_ptr<KivoQuorinAd> KivoQuorinAd::initWithKivoPlayer(
    const std::shared_ptr<kivo::KivoPlayer>& player) {
  auto plugin = std::make_shared<KivoQuorinAd>(PrivateTag{});
  plugin->setKivoPlayer(player);
  if (auto host = plugin->kivoPlayer_.lock()) host->registerObserver(plugin);
  return plugin;
}

// Sets no host player. While kivoPlayer_ is empty, position, duration and rate read as 0 and
// setRate() has no effect.
std::shared_ptr<KivoQuorinAd> KivoQuorinAd::initWithStreamSource(const platform::Url&) {
  return std::make_shared<KivoQuorinAd>(PrivateTag{});
}

KivoQuorinAd::~KivoQuorinAd() {
  if (hostPlayerWatch_) hostPlayerWatch_->invalidate();
  if (sessionManager_) sessionManager_->shutdown();
  if (auto item = currentItem_.lock()) detachFrom(*item);
  // Any registration left behind (an item that has gone) is removed too.
  NotificationCenter::defaultCenter().removeObserver(this);
  if (auto host = kivoPlayer_.lock()) host->unregisterObserver(this);
}

// The counterpart of the registrations in onAVPlayerCreation(): three notifications and five key
// paths, each with the same context token it was added with. An observation added there needs its
// removal here. currentItem_ is left as it is; the caller replaces it.
void KivoQuorinAd::detachFrom(AVPlayerItem& item) {
  auto& center = NotificationCenter::defaultCenter();
  center.removeObserver(this, kivo::AVPlayerItemDidPlayToEndTimeNotification, &item);
  center.removeObserver(this, kivo::AVPlayerItemFailedToPlayToEndTimeNotification, &item);
  center.removeObserver(this, kivo::AVPlayerItemPlaybackStalledNotification, &item);
  item.removeObserver(this, AVPlayerItem::kStatusKey, &ItemStatusObservationContext);
  item.removeObserver(this, AVPlayerItem::kTimedMetadataKey, &ItemTimedMetadataObservationContext);
  item.removeObserver(this, AVPlayerItem::kPlaybackBufferEmptyKey, &BufferEmptyObservationContext);
  item.removeObserver(this, AVPlayerItem::kPlaybackLikelyToKeepUpKey, &BoltObservationContext);
  item.removeObserver(this, AVPlayerItem::kOutputVolumeKey, &VolumeObservationContext);
}

// ---- session -----------------------------------------------------------------------------

void KivoQuorinAd::handleUrl(const std::string& url, QuorinStreamType type,
                             const QNSessionProperties& properties) {
  const auto parsed = platform::Url::parse(url);
  if (!parsed || type == QuorinStreamType::NoTargetType) return;
  // This request supersedes any earlier one still to report: that one goes now, and its
  // manager reports to nobody (the one being tracked stays until this one initialises).
  latestRequest_ = std::make_shared<SessionRequest>(weak_from_this());
  const QNSessionManager::Observer request = latestRequest_;
  switch (type) {
    case QuorinStreamType::VOD:
      QNSessionManager::createForVoD(*parsed, properties, request);
      break;
    case QuorinStreamType::Live:
      requestLiveSession(*parsed, properties, *latestRequest_);
      break;
    case QuorinStreamType::NonLinear:
      QNSessionManager::createForNonLinearStartOver(*parsed, properties, request);
      break;
    case QuorinStreamType::NoTargetType:
      break;
  }
}

void KivoQuorinAd::requestLiveSession(const platform::Url& url,
                                      const QNSessionProperties& properties,
                                      SessionRequest& request) {
  // With the initialisation proxy the manager answers a session adapter: the host player
  // plays its proxied URL, and the request keeps the adapter until its manager has reported.
  request.adapter = QNSessionManager::createForLive(url, properties, latestRequest_);
  if (!request.adapter) return;
  auto host = kivoPlayer_.lock();
  const auto proxied = request.adapter->playerURL();
  if (host && proxied) host->playUrl(proxied->absoluteString());
}

void KivoQuorinAd::sessionDidInitialise(const std::shared_ptr<QNSessionManager>& manager,
                                        const std::shared_ptr<QNStream>& stream) {
  // A new session (a channel switch) replaces the previous one, which must stop following
  // this player, or every player event would be tracked against both.
  if (sessionManager_ && sessionManager_ != manager) sessionManager_->shutdown();
  sessionManager_ = manager;
  if (!manager) return;
  std::optional<platform::Error> error;
  if (!manager->setVideoPlayer(shared_from_this(), &error)) {
    printLine("Error");
    reportError(error.value_or(platform::Error{kPluginErrorDomain, 0, "Unknown"}), false);
    return;
  }
  watchHostPlayer();
  manager->setPlayerPolicyDelegate(std::make_shared<KivoQuorinPolicy>());
  manager->subscribeToAnalyticEvents(shared_from_this());
  for (const auto& observer : applicationObservers_.observers()) {
    manager->subscribeToAnalyticEvents(observer);
  }
  const std::int64_t state = manager->initialisationState();
  if (state == QNSessionManager::kInitialisedWithAnalytics ||
      state == QNSessionManager::kInitialisedWithoutAnalytics) {
    std::string line = state == QNSessionManager::kInitialisedWithAnalytics
                           ? "Initialised (analytics)"
                           : "Initialised (no analytics)";
    if (stream && stream->isFailover()) line += "(failover)";
    printLine(line);
  } else {
    printLine("Not initialised");
  }
  auto host = kivoPlayer_.lock();
  const auto source = stream ? stream->streamSource() : std::nullopt;
  if (host && source) host->playUrl(source->absoluteString());
}

void KivoQuorinAd::addAnalyticObserver(const std::shared_ptr<QNAnalyticObserver>& observer) {
  if (!observer) return;
  applicationObservers_.add(observer);
  if (sessionManager_) sessionManager_->subscribeToAnalyticEvents(observer);
}

void KivoQuorinAd::addErrorObserver(const std::shared_ptr<KivoQuorinErrorObserver>& observer) {
  if (!observer) return;
  errorObservers_.add(observer);
}

void KivoQuorinAd::reportError(const platform::Error& error, bool playback) {
  // An observer added while the error is heard first hears the next one.
  errorObservers_.notify([&](KivoQuorinErrorObserver& observer) {
    if (playback) {
      observer.playbackDidFailWithError(error);
    } else {
      observer.sessionDidFailWithError(error);
    }
  });
}

void KivoQuorinAd::operationDidFailWithError(const std::optional<platform::Error>& error) {
  reportError(error.value_or(platform::Error{kPluginErrorDomain, 0, "Unknown"}), false);
}

double KivoQuorinAd::playheadPosition() {
  shutDownIfHostPlayerHasGone();
  auto host = kivoPlayer_.lock();
  return host ? host->currentPosition() : 0.0;
}

bool KivoQuorinAd::shutDownIfHostPlayerHasGone() const {
  if (!hostPlayerGiven_ || !kivoPlayer_.expired()) return false;
  if (!platform::MainLoop::isMainThread()) {
    // A policy question on another thread: the session manager is the main thread's.
    postHostPlayerCheck();
    return true;
  }
  // Nothing plays the stream any more: its session must not track the playhead of 0 that
  // is answered from now on. Shutting down twice changes nothing.
  if (sessionManager_) sessionManager_->shutdown();
  return true;
}

void KivoQuorinAd::postHostPlayerCheck() const {
  platform::MainLoop::shared().post([weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->shutDownIfHostPlayerHasGone();
  });
}

void KivoQuorinAd::watchHostPlayer() {
  if (!hostPlayerGiven_ || (hostPlayerWatch_ && hostPlayerWatch_->isValid())) return;
  hostPlayerWatch_ = platform::Timer::scheduledTimer(
      kHostPlayerCheckSeconds, true, [weak = weak_from_this()](platform::Timer& timer) {
        const auto self = weak.lock();
        if (!self || self->shutDownIfHostPlayerHasGone()) timer.invalidate();
      });
}

void KivoQuorinAd::heard(const char* callback) {
  printLine(callback);
  // The session is in the middle of the work that reported this (its advert state is being
  // changed): it is shut down once that work is done, before anything else runs.
  if (hostPlayerGiven_ && kivoPlayer_.expired()) postHostPlayerCheck();
}

// ---- attaching to the platform player item ---------------------------------------------------

void KivoQuorinAd::onAVPlayerCreation(kivo::KivoPlayer& player) {
  // If the player or its item is missing, the method returns before touching anything, so the
  // registrations on the previous item remain.
  const auto platformPlayer = player.platformPlayer();
  if (!platformPlayer) return;
  const auto item = platformPlayer->currentItem();
  if (!item) return;
  // Registrations on an earlier item must not outlive the switch: detach first.
  if (auto previous = currentItem_.lock()) detachFrom(*previous);
  currentItem_ = item;
  // The new item may report its own end, and its first Playing state counts as a start even if the
  // previous item was paused.
  endPosted_ = false;
  paused_ = false;

  // The notification centre keeps these callbacks. A strong pointer in them would keep the plug-in
  // alive, and the destructor that removes them would never run.
  std::weak_ptr<KivoQuorinAd> weak = weak_from_this();
  auto& center = NotificationCenter::defaultCenter();
  center.addObserver(this, kivo::AVPlayerItemDidPlayToEndTimeNotification, item.get(),
                     [weak](const platform::Notification& n) {
                       if (auto self = weak.lock()) self->playerItemDidReachEnd(n);
                     });
  center.addObserver(this, kivo::AVPlayerItemFailedToPlayToEndTimeNotification, item.get(),
                     [weak](const platform::Notification& n) {
                       if (auto self = weak.lock()) self->playerItemFailedToReachEnd(n);
                     });
  center.addObserver(this, kivo::AVPlayerItemPlaybackStalledNotification, item.get(),
                     [weak](const platform::Notification& n) {
                       if (auto self = weak.lock()) self->playerItemStalled(n);
                     });

  using platform::KeyValueObservingOptionInitial;
  using platform::KeyValueObservingOptionNew;
  const std::shared_ptr<platform::KeyValueObserver> self = shared_from_this();
  // The Initial option asks for the present status as well as changes, so an item that became
  // ready before this call is still reported. The observations below ask for changes alone.
  item->addObserver(self, AVPlayerItem::kStatusKey,
                    KeyValueObservingOptionInitial | KeyValueObservingOptionNew,
                    &ItemStatusObservationContext);
  item->addObserver(self, AVPlayerItem::kTimedMetadataKey, KeyValueObservingOptionNew,
                    &ItemTimedMetadataObservationContext);
  item->addObserver(self, AVPlayerItem::kPlaybackBufferEmptyKey, KeyValueObservingOptionNew,
                    &BufferEmptyObservationContext);
  item->addObserver(self, AVPlayerItem::kPlaybackLikelyToKeepUpKey, KeyValueObservingOptionNew,
                    &BoltObservationContext);
  item->addObserver(self, AVPlayerItem::kOutputVolumeKey, KeyValueObservingOptionNew,
                    &VolumeObservationContext);
}

// ---- posting -------------------------------------------------------------------------------

void KivoQuorinAd::notify(const std::vector<std::any>& values, const std::vector<std::string>& keys,
                          const std::string& name) {
  // The player notifications are handled on the thread that reports the player's change, so
  // the session manager hears them in the order the player reported them.
  platform::postOnCallingThread(name, notificationSender(), keys, values);
}

void KivoQuorinAd::postWithPlayhead(const char* name) {
  notify({currentTime()}, {kQuPlayheadKey}, name);
}

void KivoQuorinAd::postEnded() {
  // The host player's ended state and the item's did-play-to-end both report one end.
  if (endPosted_) return;
  // Set before posting, so a second end report made while observers are being called is dropped
  // too. A Playing state or a new item clears it.
  endPosted_ = true;
  notify({currentTime(), true}, {kQuPlayheadKey, kQuCompletedKey}, QuPlaybackEndedNotification);
}

// Always yields an error, so an error notification never lacks its value: the platform player's
// own if it has one, otherwise code 0 with "Unknown".
platform::Error KivoQuorinAd::errorToReport() const {
  if (auto host = kivoPlayer_.lock()) {
    if (auto player = host->platformPlayer(); player && player->error()) return *player->error();
  }
  return platform::Error{kPluginErrorDomain, 0, "Unknown"};
}

// Tells a buffer that drains while playback is halted from a real stall. Without a platform player
// the answer is false, unlike rate(), which reads 0 in that case.
bool KivoQuorinAd::rateIsZero() const {
  auto host = kivoPlayer_.lock();
  auto player = host ? host->platformPlayer() : nullptr;
  return player && player->rate() == 0.0f;
}

// ---- host player callbacks --------------------------------------------------------------------

void KivoQuorinAd::onKivoPlaybackStateChanged(kivo::KivoPlayer& player) {
  // Playing, Paused, Playing posts started, paused, resumed: the pause sets paused_, and the next
  // Playing uses it up. States not named here post nothing.
  if (player.playbackState() == PlaybackState::Playing) {
    // A start after a pause resumes the session rather than starting the content again.
    if (paused_) {
      paused_ = false;
      postWithPlayhead(internal::kQuPlaybackResumedNotification);
    } else {
      postWithPlayhead(QuPlaybackStartedNotification);
    }
    // Playing again after an end, as in a replay of the same item, makes the next end reportable.
    endPosted_ = false;
  } else if (player.playbackState() == PlaybackState::Paused) {
    paused_ = true;
    postWithPlayhead(QuPlaybackPausedNotification);
  } else if (player.playbackState() == PlaybackState::Stopped ||
             player.playbackState() == PlaybackState::Ended) {
    postEnded();
  }
}

void KivoQuorinAd::onKivoBufferingStateChanged(kivo::KivoPlayer& player) {
  // Read, not acted on: stalls are followed through the item.
  (void)player.bufferingState();
}

// ---- item notifications -------------------------------------------------------------------------

void KivoQuorinAd::playerItemDidReachEnd(const platform::Notification&) { postEnded(); }

void KivoQuorinAd::playerItemFailedToReachEnd(const platform::Notification&) {
  const auto error = errorToReport();
  notify({error}, {kQuErrorKey}, QuPlaybackErrorNotification);
  reportError(error, true);
}

void KivoQuorinAd::playerItemStalled(const platform::Notification&) {
  // Marks the stall so that a buffer-empty change that follows is not posted as another one, and
  // so that the recovery can post its continuation.
  stalled_ = true;
  postWithPlayhead(QuPlaybackStalledNotification);
}

// ---- key-value changes ---------------------------------------------------------------------------

void KivoQuorinAd::observeValueForKeyPath(const std::string& keyPath, const void* object,
                                          const platform::KeyValueChange& change, void* context) {
  if (context == &ItemStatusObservationContext) {
    const auto* number = std::any_cast<std::int64_t>(&change.newValue);
    const std::int64_t status = number ? *number : 0;
    if (status == static_cast<std::int64_t>(kivo::AVPlayerItemStatus::ReadyToPlay)) {
      notify({}, {}, QuPlaybackReadyNotification);
    } else if (status == static_cast<std::int64_t>(kivo::AVPlayerItemStatus::Failed)) {
      const auto error = errorToReport();
      notify({error}, {kQuErrorKey}, QuPlaybackErrorNotification);
      reportError(error, true);
    }
  } else if (context == &ItemTimedMetadataObservationContext) {
    handleTimedMetadata();
  } else if (context == &VolumeObservationContext) {
    // Without a numeric new value there is nothing true to report.
    if (const auto* volume = std::any_cast<float>(&change.newValue)) {
      notify({*volume == 0.0f}, {kQuMutedKey}, QuPlaybackVolumeChangedNotification);
    }
  } else if (context == &BufferEmptyObservationContext) {
    if (!stalled_ && !rateIsZero()) {
      stalled_ = true;
      postWithPlayhead(QuPlaybackStalledNotification);
    }
  } else if (context == &BoltObservationContext) {
    handleBufferLikelyToKeepUp();
  }
  // Any other token belongs to an observation the plug-in did not make; the platform's root
  // object does nothing with it.
}

// Asks the host's current item for its state, not the change for its value. The tests run in order
// of precedence: likely to keep up ends a stall, a full buffer is just logged and leaves stalled_
// unchanged, and an empty one starts a stall under the same conditions as the buffer-empty
// observation. With no host, player or item nothing happens.
void KivoQuorinAd::handleBufferLikelyToKeepUp() {
  auto host = kivoPlayer_.lock();
  auto player = host ? host->platformPlayer() : nullptr;
  auto item = player ? player->currentItem() : nullptr;
  if (item && item->isPlaybackLikelyToKeepUp()) {
    // A continuation is posted only to close a stall that was recorded, so ordinary buffering
    // changes during smooth playback stay silent.
    if (stalled_) {
      stalled_ = false;
      postWithPlayhead(QuPlaybackContinuedNotification);
    }
  } else if (item && item->isPlaybackBufferFull()) {
    printLine("playback is NOT likely to keep up, but buffer is full");
  } else if (item && item->isPlaybackBufferEmpty()) {
    if (!stalled_ && !rateIsZero()) {
      stalled_ = true;
      postWithPlayhead(QuPlaybackStalledNotification);
    }
  }
}

// Gathers one group of metadata items into a single record and posts it if it is complete. A
// duration frame of byte 0x03 followed by "12.5", for instance, loses its first character and sets
// the offset to 12.5.
void KivoQuorinAd::handleTimedMetadata() {
  const auto item = currentItem_.lock();
  if (!item || !item->timedMetadata()) return;
  auto record = std::make_shared<QNTimedMetadata>();
  for (const auto& metadata : *item->timedMetadata()) {
    if (!metadata) continue;
    const std::string& key = metadata->key();
    if (key == "YPRG") {
      printLine("Program Metadata - ignoring");
      // Program metadata discards the whole group, including frames already read into the record.
      return;
    }
    if (key != "YTYP" && key != "YSEQ" && key != "YMID" && key != "YDUR") continue;
    // A frame without a readable value contributes nothing, so no record carries a made-up value.
    const auto text = frameText(*metadata);
    if (!text) continue;
    if (key == "YTYP") {
      // The text is stored whole, then read back and replaced by itself without the encoding byte.
      // The media identifier below is treated the same way.
      record->setType(*text);
      record->setType(dropFirstCharacter(*record->type()));
    } else if (key == "YSEQ") {
      record->setSequenceFromString(dropFirstCharacter(*text));
    } else if (key == "YMID") {
      record->setMediaId(*text);
      record->setMediaId(dropFirstCharacter(*record->mediaId()));
    } else if (const auto offset = decimalNumber(dropFirstCharacter(*text))) {
      // Reached for YDUR, the one key left by the filter above, and only if the rest of the text
      // is a whole number; otherwise the record's offset is not set.
      record->setOffset(*offset);
    }
  }
  // Both segment figures must be positive and the type non-empty. A type frame with nothing after
  // its encoding byte fails here. Media identifier and offset are not required.
  const bool complete = record->segmentNumber() > 0 && record->segmentCount() > 0 &&
                        record->type() && !record->type()->empty();
  if (complete) notify({record}, {kQuMetadataKey}, QuTimedMetadataNotification);
}

// ---- video player -------------------------------------------------------------------------------

double KivoQuorinAd::currentTime() const {
  shutDownIfHostPlayerHasGone();
  auto host = kivoPlayer_.lock();
  return host ? host->currentPosition() : 0.0;
}

double KivoQuorinAd::duration() const {
  shutDownIfHostPlayerHasGone();
  auto host = kivoPlayer_.lock();
  return host ? host->duration() : 0.0;
}

float KivoQuorinAd::rate() const {
  shutDownIfHostPlayerHasGone();
  auto host = kivoPlayer_.lock();
  auto player = host ? host->platformPlayer() : nullptr;
  // A host player without platform player is not advancing.
  return player ? player->rate() : 0.0f;
}

void KivoQuorinAd::setRate(float rate) {
  auto host = kivoPlayer_.lock();
  if (auto player = host ? host->platformPlayer() : nullptr) player->setRate(rate);
}

// ---- analytic observer ----------------------------------------------------------------------------

void KivoQuorinAd::contentDidStart(double) { heard("contentDidStart"); }
void KivoQuorinAd::contentDidPause(double) { heard("contentDidPause"); }
void KivoQuorinAd::contentDidResume(double) { heard("contentDidResume"); }
void KivoQuorinAd::contentDidEnd(double) { heard("contentDidEnd"); }
void KivoQuorinAd::trackingEventDidOccur(QNETrackingEvent, const std::shared_ptr<QNAdvert>&) {
  heard("trackingEventDidOccur");
}
void KivoQuorinAd::trackingEventDidOccur(QNETrackingEvent,
                                         const std::shared_ptr<QNNonLinearCreative>&) {
  heard("trackingEventDidOccur");
}
void KivoQuorinAd::advertBreakDidStart(const std::shared_ptr<QNAdBreak>&) {
  heard("advertBreakDidStart");
}
void KivoQuorinAd::advertBreakDidEnd(const std::shared_ptr<QNAdBreak>&) {
  heard("advertBreakDidEnd");
}

std::optional<std::vector<std::string>> KivoQuorinAd::advertDidStart(
    const std::shared_ptr<QNAdvert>& advert) {
  heard("advertDidStart");
  if (!advert) return std::nullopt;
  // Every non-linear creative of the advert is reported as displayed.
  std::vector<std::string> identifiers;
  for (const auto& creative : advert->nonlinearCreativeElements()) {
    if (!creative) continue;
    if (auto identifier = creative->nonlinearIdentifier())
      identifiers.push_back(std::move(*identifier));
  }
  if (identifiers.empty()) return std::nullopt;
  return identifiers;
}

void KivoQuorinAd::advertDidEnd(const std::shared_ptr<QNAdvert>&) { heard("advertDidEnd"); }
void KivoQuorinAd::linearClickThroughDidOccur(const std::shared_ptr<QNLinearCreative>&) {
  heard("linearClickThroughDidOccur");
}
void KivoQuorinAd::nonlinearClickThroughDidOccur(const std::shared_ptr<QNNonLinearCreative>&) {
  heard("nonlinearClickThroughDidOccur");
}
void KivoQuorinAd::vastPayloadReceived(const std::any&) { heard("vastPayloadReceived"); }
void KivoQuorinAd::timelineUpdateReceived(const std::any&) { heard("timelineUpdateReceived"); }

}  // namespace quorin
