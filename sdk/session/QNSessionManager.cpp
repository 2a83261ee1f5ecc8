#include "sdk/session/QNSessionManager.h"

#include <cmath>
#include <exception>
#include <utility>

#include "platform/HttpSession.h"
#include "platform/HttpStatus.h"
#include "platform/LineLog.h"
#include "platform/MainLoop.h"
#include "platform/NoDestructor.h"
#include "platform/PostOnMainThread.h"
#include "sdk/analytics/QUAnalyticNotifications.h"
#include "sdk/analytics/QUPublishAndSubscribe.h"
#include "sdk/network/QURedirectBroker.h"
#include "sdk/network/QUReportsManager.h"
#include "sdk/network/QUSessionAdapter.h"
#include "sdk/network/QUSessionProvider.h"
#include "sdk/session/QNPlayerNotifications.h"
#include "sdk/session/QUError.h"
#include "sdk/tracking/QULiveSession.h"
#include "sdk/tracking/QUNonLinearSession.h"
#include "sdk/tracking/QUVLiveSession.h"

namespace quorin {
namespace {

using platform::MainLoop;
using platform::Notification;

// Both may be used by delivery threads while the process exits (the mutex tears nothing down).
std::mutex& hookMutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void()>& loadHandOverHook() {
  static platform::NoDestructor<std::function<void()>> hook;
  return *hook;
}

double doubleValue(const Notification& n, const char* key) {
  if (const auto* v = n.value<double>(key)) return *v;
  if (const auto* v = n.value<float>(key)) return *v;
  if (const auto* v = n.value<std::int64_t>(key)) return static_cast<double>(*v);
  if (const auto* v = n.value<int>(key)) return *v;
  return 0.0;
}

bool boolValue(const Notification& n, const char* key) {
  if (const auto* v = n.value<bool>(key)) return *v;
  return doubleValue(n, key) != 0.0;
}

}  // namespace

// ---- The rules of each stream kind ---------------------------------------------------------

class QNSessionManager::StreamRules {
 public:
  virtual ~StreamRules() = default;
  virtual QNSessionMode mode() const = 0;
  // The session that plays a timeline by the heartbeat; null for live streams.
  virtual std::shared_ptr<QUNonLinearSession> timeline() const { return nullptr; }
  virtual void load(QUSessionProvider& provider) const = 0;
  // Whether the ad server is polled while the stream plays.
  virtual bool pollsAdServer() const { return false; }
  // Whether the playhead poll drives the tracking (a seek then pauses the ad-server poll).
  virtual bool followsPlayhead() const { return true; }
  virtual void playbackDidStart(QNSessionManager& manager, const Notification& n) const = 0;
  virtual void playbackDidPause(QNSessionManager& manager) const = 0;
  virtual void playbackDidResume(QNSessionManager& manager, const Notification& n) const = 0;
  virtual void timedMetadataArrived(const std::shared_ptr<QNTimedMetadata>&) const {}
  // An ad-server VAST poll has been parsed into the session.
  virtual void vastPollAnswered() const {}
};

// On-demand; also the rules of a manager without a session (`session` null).
class QNSessionManager::OnDemandRules : public QNSessionManager::StreamRules {
 public:
  explicit OnDemandRules(std::shared_ptr<QUNonLinearSession> session)
      : session_(std::move(session)) {}
  QNSessionMode mode() const override { return QNSessionModeOnDemand; }
  std::shared_ptr<QUNonLinearSession> timeline() const override { return session_; }
  void load(QUSessionProvider& provider) const override { provider.loadVoDSession(session_); }

  void playbackDidStart(QNSessionManager& m, const Notification& n) const override {
    if (!session_) return;
    double start = doubleValue(n, kQuPlayheadKey);
    if (std::fabs(start) < kStartPositionSnap) start = 0.0;
    session_->setStart(start);
    m.schedulePollingForPlayheadPosition(session_->playheadIsCloseToActiveAdBreak(start)
                                             ? kNearBreakPollInterval
                                             : kNormalPollInterval);
    if (pollsAdServer() && m.initialisationState() == kInitialisedWithAnalytics) {
      m.schedulePollingForAdServerData(kStartOverFirstPollSeconds);
    }
    if (!session_->currentAdBreakAt(start)) {
      m.publish({std::any(0.0)}, {kQuPlayheadPosition}, kQuContentStartNotification);
    }
  }
  void playbackDidPause(QNSessionManager& m) const override {
    m.stopPollingForPlayheadPosition();
    if (pollsAdServer()) m.stopPollingForAdServerData();
  }
  void playbackDidResume(QNSessionManager& m, const Notification& n) const override {
    m.schedulePlayheadPollFor(doubleValue(n, kQuPlayheadKey));
    if (pollsAdServer()) doPollForAdServerResponse(m.shared_from_this());
  }

 private:
  std::shared_ptr<QUNonLinearSession> session_;
};

// Start-over: an on-demand timeline that grows, so the ad server is polled for more of it.
class QNSessionManager::StartOverRules final : public QNSessionManager::OnDemandRules {
 public:
  explicit StartOverRules(const std::shared_ptr<QUVLiveSession>& session)
      : OnDemandRules(session), session_(session) {}
  QNSessionMode mode() const override { return QNSessionModeStartOver; }
  void load(QUSessionProvider& provider) const override { provider.loadVLiveSession(session_); }
  bool pollsAdServer() const override { return true; }

 private:
  std::shared_ptr<QUVLiveSession> session_;
};

// Live: the adverts come from the polls and air by the timed metadata, not by the playhead.
class QNSessionManager::LiveRules final : public QNSessionManager::StreamRules {
 public:
  explicit LiveRules(std::shared_ptr<QULiveSession> session) : session_(std::move(session)) {}
  QNSessionMode mode() const override { return QNSessionModeLive; }
  void load(QUSessionProvider& provider) const override { provider.loadLiveSession(session_); }
  bool pollsAdServer() const override { return true; }
  bool followsPlayhead() const override { return false; }

  void playbackDidStart(QNSessionManager& m, const Notification&) const override {
    if (!session_->liveStart()) session_->setLiveStart(MainLoop::shared().now());
    if (m.initialisationState() == kInitialisedWithAnalytics)
      doPollForAdServerResponse(m.shared_from_this());
  }
  void playbackDidPause(QNSessionManager&) const override { session_->paused(); }
  void playbackDidResume(QNSessionManager&, const Notification&) const override {
    session_->resumed();
  }
  void timedMetadataArrived(const std::shared_ptr<QNTimedMetadata>& metadata) const override {
    session_->handleTimedMetaData(metadata);
  }
  void vastPollAnswered() const override {
    session_->dropRepeatedAdverts();
    session_->replayPendingTimedMetaData();
  }

 private:
  std::shared_ptr<QULiveSession> session_;
};

// ---- Threads -----------------------------------------------------------------------------

template <class... Params, class... Args>
bool QNSessionManager::handOffToMainThread(void (QNSessionManager::*handler)(Params...),
                                           const Args&... args) {
  if (MainLoop::isMainThread()) return false;
  // Posted in arrival order; a manager gone by then does nothing.
  MainLoop::shared().post([weak = weak_from_this(), handler, args...] {
    if (const auto manager = weak.lock()) ((*manager).*handler)(args...);
  });
  return true;
}

// ---- Creation ----------------------------------------------------------------------------

std::shared_ptr<QNSessionAdapter> QNSessionManager::createForLive(
    const platform::Url& url, const QNSessionProperties& properties, const Observer& delegate) {
  if (properties.isRedirectURL()) {
    initWithRedirectUrl(url, properties, delegate, QNSessionModeLive);
    return nullptr;
  }
  if (properties.useProxy()) {
    // No manager yet: the adapter makes it once the player's playlist request through the
    // proxy has brought the analytics URL. The adapter holds the observer weakly, as a
    // manager would; an observer gone by then gets no manager.
    return QUSessionAdapter::initWithMasterPlaylistURL(
        url, properties, delegate,
        [](const platform::Url& analyticsUrl, const platform::Url& sourceUrl,
           const QNSessionProperties& adapterProperties,
           const std::weak_ptr<QNSessionManagerObserver>& observer) {
          if (const auto live = observer.lock()) {
            createForLiveWithAdapter(analyticsUrl, sourceUrl, adapterProperties, live);
          }
        });
  }
  initWithLiveURL(url, properties, delegate);
  return nullptr;
}

void QNSessionManager::createForVoD(const platform::Url& url, const QNSessionProperties& properties,
                                    const Observer& delegate) {
  if (properties.isRedirectURL()) {
    initWithRedirectUrl(url, properties, delegate, QNSessionModeOnDemand);
  } else {
    initWithVoDURL(url, properties, delegate);
  }
}

void QNSessionManager::createForNonLinearStartOver(const platform::Url& url,
                                                   const QNSessionProperties& properties,
                                                   const Observer& delegate) {
  if (properties.isRedirectURL()) {
    initWithRedirectUrl(url, properties, delegate, QNSessionModeStartOver);
  } else {
    initWithVLiveURL(url, properties, delegate);
  }
}

void QNSessionManager::createForLiveWithAdapter(const platform::Url& analyticsUrl,
                                                const platform::Url& sourceUrl,
                                                const QNSessionProperties& properties,
                                                const Observer& delegate) {
  initWithProxyURL(analyticsUrl, sourceUrl, properties, delegate);
}

QNSessionManager::QNSessionManager(PrivateTag, const QNSessionProperties& properties,
                                   const Observer& delegate)
    : rules_(std::make_shared<const OnDemandRules>(nullptr)),
      sessionLoadProperties_(properties),
      delegate_(delegate) {}

std::shared_ptr<QNSessionManager> QNSessionManager::make(const QNSessionProperties& properties,
                                                         const Observer& delegate) {
  auto manager = std::make_shared<QNSessionManager>(PrivateTag{}, properties, delegate);
  // The publisher hears every sender (the sessions post through the shared reports manager)
  // and tells the manager which non-linear creatives the observers display: those no
  // observer shows are marked inactive, so their view beacons are not sent for nothing.
  // It holds the manager weakly.
  manager->publishAndSubscribe_ =
      std::make_unique<QUPublishAndSubscribe>(QUPublishAndSubscribe::EverySender{}, manager);
  if (const auto& retry = properties.beaconRetry()) {
    manager->beaconQueue_ =
        QUBeaconDeliveryQueue::create(*retry, QUReportsManager::sharedReportsManager().transport());
  }
  return manager;
}

std::shared_ptr<QNSessionManager> QNSessionManager::initWithLiveURL(
    const platform::Url& url, const QNSessionProperties& properties, const Observer& delegate) {
  auto manager = make(properties, delegate);
  auto session = QULiveSession::create();
  session->setSource(url);
  session->setTargetDuration(static_cast<double>(properties.targetDuration()));
  session->setIdentifier(QUSession::streamIdForCSMURL(url, &properties));
  session->setLimitAdTracking(properties.limitAdTracking());
  manager->setSession(session);
  if (!session->identifier()) {
    // Not a service URL: the stream plays without tracking and nothing is loaded.
    manager->reportInitialised(kInitialisedWithoutAnalytics);
    return manager;
  }
  session->setUserAgent(properties.analyticsUserAgent());
  return manager->startLoadReportingExceptions() ? manager : nullptr;
}

template <class Session>
std::shared_ptr<QNSessionManager> QNSessionManager::initWithNonLinearURL(
    const platform::Url& url, const QNSessionProperties& properties, const Observer& delegate,
    const std::optional<std::string>& userAgent) {
  auto manager = make(properties, delegate);
  auto session = std::make_shared<Session>();
  session->setSource(url);
  session->setIdentifier(QUSession::streamIdForCSMURL(url, &properties));
  session->setLimitAdTracking(properties.limitAdTracking());
  manager->setSession(session);
  if (!session->identifier()) {
    manager->postErrorToDelegate(
        QUError::errorFromCode(QNErrorNotAServiceUrl, url.absoluteString()));
    return nullptr;
  }
  session->setUserAgent(userAgent);
  return manager->startLoadReportingExceptions() ? manager : nullptr;
}

std::shared_ptr<QNSessionManager> QNSessionManager::initWithVoDURL(
    const platform::Url& url, const QNSessionProperties& properties, const Observer& delegate) {
  // The on-demand session's user agent is left unset.
  return initWithNonLinearURL<QUNonLinearSession>(url, properties, delegate, std::nullopt);
}

std::shared_ptr<QNSessionManager> QNSessionManager::initWithVLiveURL(
    const platform::Url& url, const QNSessionProperties& properties, const Observer& delegate) {
  return initWithNonLinearURL<QUVLiveSession>(url, properties, delegate,
                                              properties.analyticsUserAgent());
}

std::shared_ptr<QNSessionManager> QNSessionManager::initWithRedirectUrl(
    const platform::Url& url, const QNSessionProperties& properties, const Observer& delegate,
    std::int64_t mode) {
  auto manager = make(properties, delegate);
  auto broker = QURedirectBroker::initWithDelegate(manager, mode, properties.redirectUserAgent());
  {
    std::lock_guard lock(manager->mutex_);
    manager->redirect_ = broker;
  }
  broker->initiateRedirect(url, properties.timeout());
  return manager;
}

std::shared_ptr<QNSessionManager> QNSessionManager::initWithProxyURL(
    const platform::Url& analyticsUrl, const platform::Url& sourceUrl,
    const QNSessionProperties& properties, const Observer& delegate) {
  auto manager = make(properties, delegate);
  auto session = QULiveSession::create();
  // The node keeps the analytics URL's port: the service need not listen on the default one.
  std::string node = analyticsUrl.host();
  if (node.find(':') != std::string::npos) node = "[" + node + "]";
  if (const auto port = analyticsUrl.port()) node.append(":").append(std::to_string(*port));
  session->setHostnode(std::move(node));
  session->setIdentifier(QUSession::streamIdForCSMURL(sourceUrl, nullptr));
  std::optional<std::string> sessionId;
  if (const auto parameters = analyticsUrl.parameterString()) {
    std::string text = *parameters;
    const std::string marker = "jsessionid=";
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker)) {
      text.erase(at, marker.size());
    }
    sessionId = std::move(text);
  }
  session->setSessionId(std::move(sessionId));
  session->setSource(sourceUrl);
  session->setUserAgent(properties.analyticsUserAgent());
  session->setTargetDuration(static_cast<double>(properties.targetDuration()));
  session->setLimitAdTracking(properties.limitAdTracking());
  manager->setSession(session);
  manager->reportInitialised(kInitialisedWithAnalytics);
  return manager;
}

QNSessionManager::~QNSessionManager() {
  // Nobody holds the manager any more, so no other thread can reach its state: the last
  // owner, whatever its thread, may clean it up.
  mainThread_.detach();
  cleanup();
}

// ---- Loading -----------------------------------------------------------------------------

void QNSessionManager::setLoadHandOverHookForTesting(std::function<void()> hook) {
  std::lock_guard lock(hookMutex());
  loadHandOverHook() = std::move(hook);
}

void QNSessionManager::startLoad() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hookMutex());
    hook = loadHandOverHook();
  }
  if (hook) hook();
  const auto kind = rules();
  auto provider = QUSessionProvider::initWithDelegate(shared_from_this());
  // The provider is dropped once the load is queued: the operation holds what it needs.
  kind->load(*provider);
}

bool QNSessionManager::startLoadReportingExceptions() {
  try {
    startLoad();
    return true;
  } catch (const std::exception& exception) {
    clearSession();
    postErrorToDelegate(QUError::exceptionToError(exception));
    return false;
  }
}

QNSessionManager::Failover QNSessionManager::initialiseWithFailover(const platform::Url& failover) {
  const auto properties = sessionLoadProperties();
  const auto identifier = QUSession::streamIdForCSMURL(failover, &properties);
  if (!identifier) return Failover::NotAServiceUrl;
  const auto current = session();
  if (!current) return Failover::NotAServiceUrl;
  current->setSourceAsFailover(failover);
  current->setIdentifier(identifier);
  // Failover happens at most once per manager.
  editProperties([](QNSessionProperties& p) { p.setFailoverURL(std::nullopt); });
  try {
    startLoad();
    return Failover::Reloading;
  } catch (const std::exception& exception) {
    clearSession();
    postErrorToDelegate(QUError::exceptionToError(exception));
    return Failover::Reported;
  }
}

void QNSessionManager::fallBackOrFail(const std::function<platform::Error()>& failure) {
  const auto failover = sessionLoadProperties().failoverURL();
  if (!failover) {
    const platform::Error error = failure();  // before the session goes: it may read it
    clearSession();
    postErrorToDelegate(error);
    return;
  }
  switch (initialiseWithFailover(*failover)) {
    case Failover::Reloading:
    case Failover::Reported:
      return;
    case Failover::NotAServiceUrl:
      // The failover stream plays without analytics.
      if (const auto current = session()) current->setSourceAsFailover(*failover);
      editProperties([](QNSessionProperties& p) { p.setFailoverURL(std::nullopt); });
      reportInitialised(kInitialisedWithoutAnalytics);
      return;
  }
}

void QNSessionManager::requestingLiveSessionDidParseData() {
  if (sessionLoadProperties().useProxy()) {
    // The player will fetch the master playlist through the proxy: no check of our own.
    reportInitialised(kInitialisedWithAnalytics);
    return;
  }
  checkMasterPlaylist();
}

void QNSessionManager::checkMasterPlaylist() {
  const auto current = session();
  const auto master = current ? current->masterPlaylistUrl() : std::nullopt;
  if (!master) {
    masterPlaylistDidAnswer(false);
    return;
  }
  auto configuration = platform::HttpSessionConfiguration::defaultConfiguration();
  configuration.timeoutIntervalForResource = sessionLoadProperties().timeout();
  configuration.requestCachePolicy = platform::HttpCachePolicy::ReloadIgnoringLocalCacheData;
  masterPlaylistCheck_ = platform::HttpSession::sessionWithConfiguration(configuration);
  // The check holds the manager until it has answered; the answer is handled on the main
  // thread, so nothing here waits for it.
  auto task = masterPlaylistCheck_->dataTaskWithURL(
      master->absoluteString(),
      [self = shared_from_this()](std::optional<std::string>,
                                  std::optional<platform::HttpResponse> response,
                                  std::optional<platform::Error> error) {
        const bool ok = !error && platform::isSuccessResponse(response);
        MainLoop::shared().post([self, ok] { self->masterPlaylistDidAnswer(ok); });
      });
  task->resume();
}

void QNSessionManager::masterPlaylistDidAnswer(bool ok) {
  QUORIN_CHECK_THREAD(mainThread_);
  masterPlaylistCheck_.reset();
  if (ok) {
    reportInitialised(kInitialisedWithAnalytics);
    return;
  }
  const auto current = session();
  const auto master = current ? current->masterPlaylistUrl() : std::nullopt;
  const std::string text = master ? master->absoluteString() : std::string();
  fallBackOrFail([text] { return QUError::errorFromCode(QNErrorMasterPlaylistCheck, text); });
}

void QNSessionManager::requestingLiveSessionDidFailWithError(const platform::Error& error) {
  fallBackOrFail([error] { return error; });
}

void QNSessionManager::requestingNonLinearSessionDidParseData() {
  if (!timeline().empty()) preloadVAST();
  reportInitialised(kInitialisedWithAnalytics);
}

void QNSessionManager::requestingNonLinearSessionDidFailWithError(const platform::Error& error) {
  fallBackOrFail([error] { return error; });
}

void QNSessionManager::didCaptureRedirectUrl(const platform::Url& url, std::int64_t mode) {
  // Runs on the broker's delivery thread; the new manager is made on the main thread.
  MainLoop::shared().post([self = shared_from_this(), url, mode] {
    self->editProperties([](QNSessionProperties& p) { p.setIsRedirectURL(false); });
    const auto properties = self->sessionLoadProperties();
    if (const auto observer = self->delegateLocked()) {
      switch (mode) {
        case QNSessionModeOnDemand:
          createForVoD(url, properties, observer);
          break;
        // The plain live road even when the properties ask for the proxy: a session adapter
        // made here would reach nobody, and the stream would never report.
        case QNSessionModeLive:
          initWithLiveURL(url, properties, observer);
          break;
        case QNSessionModeStartOver:
          createForNonLinearStartOver(url, properties, observer);
          break;
        default:
          break;
      }
    }
    self->dropRedirect();
  });
}

void QNSessionManager::didFailToCaptureRedirectUrl(const std::optional<platform::Url>&,
                                                   const platform::Error& error) {
  MainLoop::shared().post([self = shared_from_this(), error] {
    self->clearSession();
    // A redirect manager never left the state it started in.
    self->initialisationState_.moveTo(kNotInitialised);
    self->postErrorToDelegate(error);
    self->dropRedirect();
  });
}

void QNSessionManager::dropRedirect() {
  std::shared_ptr<QURedirectBroker> broker;  // destroyed outside the lock
  std::lock_guard lock(mutex_);
  broker = std::exchange(redirect_, nullptr);
}

// ---- Reports to the observer -------------------------------------------------------------

void QNSessionManager::reportInitialised(std::int64_t state) {
  initialisationState_.moveTo(state);
  auto self = shared_from_this();
  postToObserver([self](QNSessionManagerObserver& observer) {
    observer.sessionDidInitialise(self, self->session());
  });
}

void QNSessionManager::postErrorToDelegate(const std::optional<platform::Error>& error) {
  postToObserver(
      [error](QNSessionManagerObserver& observer) { observer.operationDidFailWithError(error); });
}

void QNSessionManager::postToObserver(std::function<void(QNSessionManagerObserver&)> call) {
  // The task holds the manager, so a manager that has just reported outlives its report.
  MainLoop::shared().post([self = shared_from_this(), call = std::move(call)] {
    if (const auto observer = self->delegateLocked()) call(*observer);
  });
}

// ---- Instance operations -----------------------------------------------------------------

void QNSessionManager::setPlayerPolicyDelegate(std::shared_ptr<QPPolicyHandling> handler) {
  std::shared_ptr<QPPolicyHandling> previous;  // released outside the lock
  std::lock_guard lock(mutex_);
  previous = std::exchange(policyHandler_, std::move(handler));
}

void QNSessionManager::subscribeToAnalyticEvents(
    const std::shared_ptr<QNAnalyticObserver>& observer) {
  if (observer) publishAndSubscribe_->subscribe(observer);
}

void QNSessionManager::unsubscribeFromAnalyticEvents(
    const std::shared_ptr<QNAnalyticObserver>& observer) {
  if (observer) publishAndSubscribe_->unsubscribe(observer);
}

QUSession::AdBreaks QNSessionManager::timeline() const {
  const auto current = session();
  return current ? current->adBreakArray() : QUSession::AdBreaks{};
}

void QNSessionManager::shutdown() {
  if (handOffToMainThread(&QNSessionManager::shutdown)) return;
  shutDown_ = true;
  cleanup();
  // Beacons already fired are the application's to keep or drop (the queue's settings).
  if (beaconQueue_) beaconQueue_->shutdown();
}

void QNSessionManager::cleanup() {
  if (const auto current = session()) current->cleanup();
  stopPollingForAdServerData();
  stopPollingForPlayheadPosition();
  stopObservingPlayer();
  publishAndSubscribe_->unsubscribeAll();
}

std::shared_ptr<QUSession> QNSessionManager::session() const {
  std::lock_guard lock(mutex_);
  return session_;
}

void QNSessionManager::setSession(const std::shared_ptr<QULiveSession>& session) {
  // A live session has no playhead of its own: its beacons carry the observer's.
  session->setPlayheadSource([weak = weak_from_this()]() -> std::optional<double> {
    const auto manager = weak.lock();
    const auto observer = manager ? manager->delegateLocked() : nullptr;
    if (!observer) return std::nullopt;
    return observer->playheadPosition();
  });
  installSession(session, std::make_shared<const LiveRules>(session));
}

void QNSessionManager::setSession(const std::shared_ptr<QUNonLinearSession>& session) {
  installSession(session, std::make_shared<const OnDemandRules>(session));
}

QNBeaconDeliveryCounts QNSessionManager::beaconDeliveryCounts() const {
  return beaconQueue_ ? beaconQueue_->counts() : QNBeaconDeliveryCounts{};
}

void QNSessionManager::setSession(const std::shared_ptr<QUVLiveSession>& session) {
  installSession(session, std::make_shared<const StartOverRules>(session));
}

void QNSessionManager::clearSession() {
  installSession(nullptr, std::make_shared<const OnDemandRules>(nullptr));
}

void QNSessionManager::installSession(std::shared_ptr<QUSession> session,
                                      std::shared_ptr<const StreamRules> rules) {
  // With two streams in one process, the publisher delivers only this manager's events.
  if (session) publishAndSubscribe_->setSession(session.get());
  // Its beacons travel through the manager's delivery queue, when the properties ask for one.
  if (session && beaconQueue_) session->setDeliveryQueue(beaconQueue_);
  {
    std::lock_guard lock(mutex_);
    session.swap(session_);
    rules.swap(rules_);
  }
  // `session` and `rules` now hold the previous ones: released here, outside the lock.
}

std::shared_ptr<const QNSessionManager::StreamRules> QNSessionManager::rules() const {
  std::lock_guard lock(mutex_);
  return rules_;
}

std::int64_t QNSessionManager::sessionMode() const { return rules()->mode(); }

QNSessionProperties QNSessionManager::sessionLoadProperties() const {
  std::lock_guard lock(mutex_);
  return sessionLoadProperties_;
}

void QNSessionManager::editProperties(const std::function<void(QNSessionProperties&)>& edit) {
  std::lock_guard lock(mutex_);
  edit(sessionLoadProperties_);
}

QNSessionManager::Observer QNSessionManager::delegateLocked() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

std::shared_ptr<QNVideoPlayer> QNSessionManager::videoPlayer() const {
  std::lock_guard lock(mutex_);
  return videoPlayer_.lock();
}

std::shared_ptr<QPPolicyHandling> QNSessionManager::policyHandler() const {
  std::lock_guard lock(mutex_);
  return policyHandler_;
}

std::optional<std::vector<std::string>> QNSessionManager::vastUrlIgnoreList() const {
  return sessionLoadProperties().vastUrlIgnorePatterns();
}

std::int64_t QNSessionManager::requestTimeout() const {
  const double seconds = std::trunc(sessionLoadProperties().timeout());
  // Out of range (or not a number) has no whole value: clamp rather than overflow.
  constexpr double kLimit = 9.2e18;
  if (std::isnan(seconds)) return 0;
  if (seconds >= kLimit) return static_cast<std::int64_t>(kLimit);
  if (seconds <= -kLimit) return -static_cast<std::int64_t>(kLimit);
  return static_cast<std::int64_t>(seconds);
}

// ---- The video player --------------------------------------------------------------------

bool QNSessionManager::setVideoPlayer(const std::shared_ptr<QNVideoPlayer>& player,
                                      std::optional<platform::Error>* error) {
  {
    std::lock_guard lock(mutex_);
    if (player.get() == videoPlayer_.lock().get()) {
      if (error) *error = QUError::errorFromCode(QNErrorPlayerAlreadyAttached, std::nullopt);
      return false;
    }
    videoPlayer_ = player;
  }
  const void* sender = player.get();
  if (!handOffToMainThread(&QNSessionManager::observePlayer, sender)) observePlayer(sender);
  return true;
}

void QNSessionManager::observePlayer(const void* sender) {
  if (context_ & kObservingPlayer) {
    stopObservingPlayer();
    stopPollingForAdServerData();
  }
  observedPlayer_ = sender;
  startObservingPlayer();
}

void QNSessionManager::startObservingPlayer() {
  QUORIN_CHECK_THREAD(mainThread_);
  if (shutDown_ || (context_ & kObservingPlayer)) return;
  context_ |= kObservingPlayer;
  using Handler = void (QNSessionManager::*)(const Notification&);
  static const std::pair<const char*, Handler> kObserved[] = {
      {QuPlaybackStartedNotification, &QNSessionManager::playbackDidStart},
      {QuPlaybackEndedNotification, &QNSessionManager::playbackDidEnd},
      {QuPlaybackPausedNotification, &QNSessionManager::playbackDidPause},
      {internal::kQuPlaybackResumedNotification, &QNSessionManager::playbackDidResume},
      {QuPlaybackErrorNotification, &QNSessionManager::playbackErrorDidOccur},
      {QuPlaybackStalledNotification, &QNSessionManager::playbackDidStall},
      {QuPlaybackContinuedNotification, &QNSessionManager::playbackDidContinue},
      {QuPlaybackVolumeChangedNotification, &QNSessionManager::playbackVolumeDidChange},
      {QuTimedMetadataNotification, &QNSessionManager::playerDidReceiveTimedMetadata},
  };
  auto& center = platform::NotificationCenter::defaultCenter();
  const std::weak_ptr<QNSessionManager> weak = weak_from_this();
  const auto handler = [weak](Handler h) {
    return [weak, h](const Notification& n) {
      if (const auto manager = weak.lock()) ((*manager).*h)(n);
    };
  };
  for (const auto& [name, h] : kObserved)
    center.addObserver(this, name, observedPlayer_, handler(h));
  center.addObserver(this, kQuAdvertBreakEndNotification, nullptr,
                     handler(&QNSessionManager::advertBreakDidEnd));
}

void QNSessionManager::stopObservingPlayer() {
  QUORIN_CHECK_THREAD(mainThread_);
  if (!(context_ & kObservingPlayer)) return;
  context_ &= ~kObservingPlayer;
  // Every registration of the manager is one of the ten made above.
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// ---- Player notifications ----------------------------------------------------------------

void QNSessionManager::playbackDidStart(const Notification& n) {
  if (handOffToMainThread(&QNSessionManager::playbackDidStart, n)) return;
  rules()->playbackDidStart(*this, n);
}

void QNSessionManager::playbackDidEnd(const Notification& n) {
  if (handOffToMainThread(&QNSessionManager::playbackDidEnd, n)) return;
  const bool completed = boolValue(n, kQuCompletedKey);
  const auto nonLinear = rules()->timeline();
  if (nonLinear && completed && !nonLinear->hasPostRoll(nonLinear->duration())) {
    publish({std::any(nonLinear->duration())}, {kQuPlayheadPosition}, kQuContentEndNotification);
  }
  fireTrackingEvent(QNECloseEvent, std::nullopt);
  // The last playhead poll ran up to 0.2 s before the end: a post-roll advert played to the
  // end would otherwise never be reported complete, nor its break ended.
  if (nonLinear && completed) nonLinear->handleHeartbeat(nonLinear->duration());
}

void QNSessionManager::playbackDidPause(const Notification& n) {
  if (handOffToMainThread(&QNSessionManager::playbackDidPause, n)) return;
  rules()->playbackDidPause(*this);
  fireTrackingEvent(QNEPauseEvent, std::nullopt);
}

void QNSessionManager::playbackDidResume(const Notification& n) {
  if (handOffToMainThread(&QNSessionManager::playbackDidResume, n)) return;
  rules()->playbackDidResume(*this, n);
}

void QNSessionManager::playbackErrorDidOccur(const Notification& n) {
  if (handOffToMainThread(&QNSessionManager::playbackErrorDidOccur, n)) return;
  cleanup();
}

void QNSessionManager::playbackDidStall(const Notification&) {}
void QNSessionManager::playbackDidContinue(const Notification&) {}

void QNSessionManager::playbackVolumeDidChange(const Notification& n) {
  if (handOffToMainThread(&QNSessionManager::playbackVolumeDidChange, n)) return;
  fireTrackingEvent(boolValue(n, kQuMutedKey) ? QNEMuteEvent : QNEUnmuteEvent, std::nullopt);
}

void QNSessionManager::playerDidReceiveTimedMetadata(const Notification& n) {
  if (handOffToMainThread(&QNSessionManager::playerDidReceiveTimedMetadata, n)) return;
  const auto* metadata = n.value<std::shared_ptr<QNTimedMetadata>>(kQuMetadataKey);
  if (metadata) rules()->timedMetadataArrived(*metadata);
}

void QNSessionManager::advertBreakDidEnd(const Notification& n) {
  if (handOffToMainThread(&QNSessionManager::advertBreakDidEnd, n)) return;
  if (!rules()->followsPlayhead()) return;
  // Heard from every sender: the break end of another stream's session is not ours.
  const auto* of = n.value<const void*>(kQuSessionKey);
  if (of && *of != static_cast<const void*>(session().get())) return;
  stopPollingForPlayheadPosition();
  const auto player = videoPlayer();
  schedulePlayheadPollFor(player ? player->currentTime() : 0.0);
}

// ---- Playback events ---------------------------------------------------------------------

void QNSessionManager::fullScreenModeDidChange(bool fullScreen) {
  if (handOffToMainThread(&QNSessionManager::fullScreenModeDidChange, fullScreen)) return;
  const auto current = session();
  if (!current || !current->isInAnAdvert()) return;
  fireTrackingEvent(fullScreen ? QNEFullscreenEvent : QNEExitfullscreenEvent, std::nullopt);
  fireTrackingEvent(fullScreen ? QNEExpandEvent : QNECollapseEvent, std::nullopt);
}

void QNSessionManager::seekDidStart(double position) {
  if (handOffToMainThread(&QNSessionManager::seekDidStart, position)) return;
  if (context_ & kSeeking) return;
  context_ |= kSeeking;
  if (rules()->followsPlayhead()) stopPollingForAdServerData();
}

void QNSessionManager::seekDidEnd(double position) {
  if (handOffToMainThread(&QNSessionManager::seekDidEnd, position)) return;
  if (!(context_ & kSeeking)) return;
  context_ &= ~kSeeking;
  stopPollingForPlayheadPosition();
  schedulePlayheadPollFor(position);
  doPollForAdServerResponse(shared_from_this());
}

void QNSessionManager::linearClickThroughDidOccur() {
  if (handOffToMainThread(&QNSessionManager::linearClickThroughDidOccur)) return;
  const auto advert = currentAdvert();
  std::vector<std::any> objects;
  if (advert && advert->linearCreative()) objects.emplace_back(advert->linearCreative());
  publish(objects, {kQuLinearItem}, kQuLinearClickThroughNotification);
  fireTrackingEvent(QNEClickTrackingEvent, std::nullopt);
  fireTrackingEvent(QNEAcceptInvitationLinearEvent, std::nullopt);
}

void QNSessionManager::nonlinearClickThroughDidOccur(const std::string& creativeId) {
  if (handOffToMainThread(&QNSessionManager::nonlinearClickThroughDidOccur, creativeId)) return;
  const auto advert = currentAdvert();
  std::vector<std::any> objects;
  if (const auto creative =
          advert ? advert->nonlinearCreativeWithIdentifier(creativeId) : nullptr) {
    objects.emplace_back(creative);
  }
  publish(objects, {kQuNonLinearItem}, kQuNonlinearClickThroughNotification);
  fireTrackingEvent(QNEAcceptInvitationEvent, creativeId);
  fireTrackingEvent(QNENonLinearClickTrackingEvent, creativeId);
}

void QNSessionManager::iconClickThroughDidOccur(std::int64_t iconId) {
  if (handOffToMainThread(&QNSessionManager::iconClickThroughDidOccur, iconId)) return;
  const auto advert = currentAdvert();
  if (const auto icon = advert ? advert->iconWithIdentifier(iconId) : nullptr) {
    publish({std::any(icon)}, {kQuIconItem}, kQuIconClickThroughNotification);
  }
  fireIconTrackingEvent(QNEIconClickTrackingEvent, iconId);
}

void QNSessionManager::iconViewDidOccur(std::int64_t iconId) {
  if (handOffToMainThread(&QNSessionManager::iconViewDidOccur, iconId)) return;
  const auto advert = currentAdvert();
  if (const auto icon = advert ? advert->iconWithIdentifier(iconId) : nullptr) {
    publish({std::any(icon), std::any(advert)}, {kQuIconItem, kQuAdvertItem},
            kQuIconViewThroughNotification);
  }
  fireIconTrackingEvent(QNEIconViewTrackingEvent, iconId);
}

// ---- Tracking ----------------------------------------------------------------------------

std::shared_ptr<QUAdvert> QNSessionManager::currentAdvert() const {
  const auto current = session();
  return current ? current->currentAdvert() : nullptr;
}

bool QNSessionManager::fireTrackingEvent(QNETrackingEvent event,
                                         const std::optional<std::string>& item) {
  const auto current = session();
  if (!current || !current->isInAnAdvert()) return false;
  const auto advert = current->currentAdvert();
  if (!advert) return false;
  const auto reports = advert->eventsForEventType(
      event, item ? std::optional<std::string_view>(*item) : std::nullopt);
  return sendAdvertReports(reports);
}

bool QNSessionManager::fireIconTrackingEvent(QNETrackingEvent event, std::int64_t iconId) {
  const auto current = session();
  if (!current || !current->isInAnAdvert()) return false;
  const auto advert = current->currentAdvert();
  if (!advert) return false;
  std::optional<QUAdvert::Reports> reports;
  if (event == QNEIconViewTrackingEvent) reports = advert->viewReportsForIcon(iconId);
  if (event == QNEIconClickTrackingEvent) reports = advert->clickReportsForIcon(iconId);
  return reports && sendAdvertReports(*reports);
}

bool QNSessionManager::sendAdvertReports(const QUAdvert::Reports& reports) {
  if (reports.empty()) return false;
  // The session's fire-time values, with the playhead the observer has now: a player event
  // happens at the player's position, not at the last heartbeat's.
  const auto current = session();
  QUBeaconContext context = current ? current->beaconContext() : QUBeaconContext{};
  context.contentPlayhead = observerPlayhead();
  QUReportsManager::sharedReportsManager().sendReports(
      reports, sessionLoadProperties().analyticsUserAgent(), context);
  return true;
}

double QNSessionManager::observerPlayhead() const {
  const auto observer = delegateLocked();
  return observer ? observer->playheadPosition() : 0.0;
}

void QNSessionManager::publish(const std::vector<std::any>& objects,
                               const std::vector<std::string>& keys, const std::string& event) {
  if (objects.size() != keys.size()) return;  // the session key below must not mend a gap
  auto allKeys = keys;
  auto values = objects;
  if (const auto current = session()) {
    allKeys.emplace_back(kQuSessionKey);
    values.emplace_back(static_cast<const void*>(current.get()));
  }
  // A manager that is gone has no publisher left to hear a post queued for later.
  platform::postOnMainThread(event, this, allKeys, std::move(values),
                             std::weak_ptr<const void>(weak_from_this()));
}

void QNSessionManager::preloadVAST() {
  const auto breaks = timeline();
  if (breaks.empty() || !breaks.back()) return;
  const auto handler = policyHandler();
  const auto current = session();
  if (!current) return;
  QUAdBreak::Adverts adverts;
  {
    std::lock_guard lock(current->lock());
    adverts = breaks.back()->advertArray();
  }
  for (const auto& advert : adverts) {
    if (!advert || advert->nonLinearResourcesHaveBeenLoaded()) continue;
    for (const auto& creative : advert->nonlinearCreatives()) {
      if (!creative) continue;
      const auto type = creative->contentType();
      if (type >= QNEImageGIF && type <= QNEApplicationFlash) {
        if (!handler || handler->shouldPreloadNonLinearGraphicalElements())
          creative->loadResource();
      } else if (type == QNEDocIFrame) {
        if (handler && handler->shouldPreloadIFrameResourceElements()) creative->loadResource();
      }
    }
  }
}

void QNSessionManager::creativesDisplayed(
    const std::optional<std::vector<std::string>>& creativeIds,
    const std::shared_ptr<QUAdvert>& advert) {
  if (!advert) return;
  for (const auto& creative : advert->nonlinearCreatives()) {
    if (!creative) continue;
    if (!creativeIds) {
      creative->setInactive(false);
      continue;
    }
    const auto id = creative->creativeId();
    creative->setInactive(!id || !QUPublishAndSubscribe::arrayContainsString(*creativeIds, *id));
  }
}

// ---- Timers ------------------------------------------------------------------------------

void QNSessionManager::schedulePlayheadPollFor(double playhead) {
  const auto nonLinear = rules()->timeline();
  const bool close = nonLinear && nonLinear->playheadIsCloseToActiveAdBreak(playhead);
  schedulePollingForPlayheadPosition(close ? kNearBreakPollInterval : kNormalPollInterval);
}

void QNSessionManager::schedulePollingForPlayheadPosition(double interval) {
  QUORIN_CHECK_THREAD(mainThread_);
  if (shutDown_ || (context_ & kPollingPlayhead)) return;
  context_ |= kPollingPlayhead;
  if (const auto timer = playheadTimer_.lock(); timer && timer->isValid()) return;
  playheadTimer_ = platform::Timer::scheduledTimer(
      interval, true, [weak = weak_from_this()](platform::Timer& timer) {
        if (const auto manager = weak.lock()) manager->pollForPlayheadPosition(timer);
      });
}

void QNSessionManager::stopPollingForPlayheadPosition() {
  QUORIN_CHECK_THREAD(mainThread_);
  if (!(context_ & kPollingPlayhead)) return;
  context_ &= ~kPollingPlayhead;
  // Always on the main thread here (or in the destructor, where no one else is left).
  if (const auto timer = playheadTimer_.lock()) timer->invalidate();
  playheadTimer_.reset();
}

void QNSessionManager::pollForPlayheadPosition(platform::Timer& timer) {
  const auto nonLinear = rules()->timeline();
  if (!nonLinear) return;
  const double playhead = std::max(0.0, observerPlayhead());
  // The observer may shut the manager down while it answers (its player has gone): that
  // playhead is not tracked.
  if (shutDown_) return;
  nonLinear->handleHeartbeat(playhead);
  if (timer.timeInterval() == kNearBreakPollInterval) return;  // already the fast poll
  if (nonLinear->playheadIsCloseToActiveAdBreak(playhead)) {
    stopPollingForPlayheadPosition();
    schedulePollingForPlayheadPosition(kNearBreakPollInterval);
  }
}

void QNSessionManager::schedulePollingForAdServerData(std::int64_t seconds) {
  QUORIN_CHECK_THREAD(mainThread_);
  if (shutDown_ || (context_ & kPollingAdServer)) return;
  context_ |= kPollingAdServer;
  if (const auto timer = pollingTimer_.lock(); timer && timer->isValid()) return;
  pollingTimer_ = platform::Timer::scheduledTimer(
      static_cast<double>(seconds), false, [weak = weak_from_this()](platform::Timer& timer) {
        if (const auto manager = weak.lock()) manager->pollForAdServerResponse(timer);
      });
}

void QNSessionManager::stopPollingForAdServerData() {
  QUORIN_CHECK_THREAD(mainThread_);
  if (!(context_ & kPollingAdServer)) return;
  context_ &= ~kPollingAdServer;
  if (const auto timer = pollingTimer_.lock()) timer->invalidate();
  pollingTimer_.reset();
}

void QNSessionManager::pollForAdServerResponse(platform::Timer&) {
  doPollForAdServerResponse(shared_from_this());
}

void QNSessionManager::doPollForAdServerResponse(const std::shared_ptr<QNSessionManager>& manager) {
  if (!manager) return;
  manager->stopPollingForAdServerData();
  QUORIN_CHECK_THREAD(manager->mainThread_);
  // A session without analytics has no node or service session to poll; and a second poll
  // while one is in flight would append the same adverts twice.
  if (manager->shutDown_ || manager->initialisationState() != kInitialisedWithAnalytics ||
      manager->pollInFlight_) {
    return;
  }
  const auto kind = manager->rules();
  if (!kind->pollsAdServer()) return;
  try {
    auto provider = QUSessionProvider::initWithDelegate(manager);
    provider->pollForAdServerData(manager->session(), kind->mode());
    manager->pollInFlight_ = true;
  } catch (const std::exception& exception) {
    manager->postErrorToDelegate(QUError::exceptionToError(exception));
  }
}

bool QNSessionManager::pollAnsweredAfterShutdown() {
  QUORIN_CHECK_THREAD(mainThread_);
  if (!shutDown_) return false;
  pollInFlight_ = false;
  return true;
}

void QNSessionManager::scheduleNextPoll(std::int64_t retryAfter) {
  QUORIN_CHECK_THREAD(mainThread_);
  pollInFlight_ = false;
  // An answer always sets the pace, also over the retry a failure of the same poll set.
  stopPollingForAdServerData();
  std::int64_t seconds = retryAfter > 0 ? retryAfter : kDefaultAdServerPollSeconds;
  if (seconds > kMaxAdServerPollSeconds) {
    platform::LineLog::systemLog().writeLine(
        "ad-server poll: Retry-After " + std::to_string(retryAfter) + " s is above the " +
        std::to_string(kMaxAdServerPollSeconds) + " s ceiling; polling again after " +
        std::to_string(kMaxAdServerPollSeconds) + " s");
    seconds = kMaxAdServerPollSeconds;
  }
  schedulePollingForAdServerData(seconds);
}

void QNSessionManager::pollingForVASTResponseDidParseData(std::int64_t retryAfter) {
  if (pollAnsweredAfterShutdown()) return;
  scheduleNextPoll(retryAfter);
  if (!timeline().empty()) preloadVAST();
  rules()->vastPollAnswered();
}

void QNSessionManager::pollingForVMAPResponseDidParseData(std::int64_t retryAfter) {
  if (pollAnsweredAfterShutdown()) return;
  scheduleNextPoll(retryAfter);
  if (!timeline().empty()) preloadVAST();
}

void QNSessionManager::pollingForVASTResponseDidFailWithError(
    const std::optional<platform::Error>& error) {
  if (pollAnsweredAfterShutdown()) return;
  postErrorToDelegate(error);
  // One failed poll must not end ad tracking for the rest of the stream.
  scheduleNextPoll(kDefaultAdServerPollSeconds);
}

void QNSessionManager::pollingForVMAPResponseDidFailWithError(
    const std::optional<platform::Error>& error) {
  if (pollAnsweredAfterShutdown()) return;
  postErrorToDelegate(error);
  scheduleNextPoll(kDefaultAdServerPollSeconds);
}

void QNSessionManager::vastPayloadReceived(const std::string& payload) {
  publish({std::any(payload)}, {kQuPayloadKey}, kQuVASTReceivedNotification);
}

void QNSessionManager::timelineUpdateReceived(const std::string& payload) {
  publish({std::any(payload)}, {kQuPayloadKey}, kQuVMAPReceivedNotification);
}

// ---- Policy ------------------------------------------------------------------------------

template <class Ask>
bool QNSessionManager::askPolicy(Ask&& ask) const {
  const auto handler = policyHandler();
  if (!handler) return true;
  const auto current = session();
  const QPPolicyHandling::Timeline timeline = current ? current->adBreaks() : std::nullopt;
  return ask(*handler, observerPlayhead(), timeline);
}

bool QNSessionManager::canStart() const {
  return askPolicy([](QPPolicyHandling& h, double p, const auto& t) { return h.canStart(p, t); });
}
bool QNSessionManager::canStop() const {
  return askPolicy([](QPPolicyHandling& h, double p, const auto& t) { return h.canStop(p, t); });
}
bool QNSessionManager::canPause() const {
  return askPolicy([](QPPolicyHandling& h, double p, const auto& t) { return h.canPause(p, t); });
}
bool QNSessionManager::canSeek() const {
  return askPolicy([](QPPolicyHandling& h, double p, const auto& t) { return h.canSeek(p, t); });
}
bool QNSessionManager::canMute() const {
  return askPolicy([](QPPolicyHandling& h, double p, const auto& t) { return h.canMute(p, t); });
}
bool QNSessionManager::canChangeFullScreenMode(bool fullScreen) const {
  return askPolicy([fullScreen](QPPolicyHandling& h, double p, const auto& t) {
    return h.canChangeFullScreenMode(fullScreen, p, t);
  });
}
bool QNSessionManager::canExpandCreative() const {
  return askPolicy(
      [](QPPolicyHandling& h, double p, const auto& t) { return h.canExpandCreative(p, t); });
}
bool QNSessionManager::canClickThrough(const std::optional<platform::Url>& url) const {
  return askPolicy([&url](QPPolicyHandling& h, double p, const auto& t) {
    return h.canClickThrough(url, p, t);
  });
}

double QNSessionManager::willSeekTo(double position) const {
  const auto handler = policyHandler();
  if (!handler) return position;
  const auto current = session();
  // The playhead is not read for this question.
  return handler->willSeekTo(position, current ? current->adBreaks() : std::nullopt);
}

}  // namespace quorin
