#include "sdk/tracking/QUSession.h"

#include "platform/NoDestructor.h"
#include "platform/RegularExpression.h"
#include "platform/TextUtils.h"
#include "sdk/analytics/QUAnalyticNotifications.h"
#include "sdk/network/QUReportsManager.h"

namespace quorin {
namespace {

// The service-domain pattern every session matches stream URLs against; settable at run time.
struct DomainPattern {
  std::mutex mutex;
  std::string pattern = "csm\\.quorin\\.net";
};

DomainPattern& domainPattern() {
  static platform::NoDestructor<DomainPattern> shared;
  return *shared;
}

// A host as it must be written in a URL: IPv6 literals go back into brackets.
std::string hostForUrl(const std::string& host) {
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

}  // namespace

QUBeaconContext QUSession::beaconContext() const {
  Guard guard(lock_);
  auto context = QUBeaconContext::fired();
  context.contentPlayhead = contentPlayhead();
  context.mediaPlayhead = mediaPlayhead();
  context.limitAdTracking = limitAdTracking_;
  if (const auto advert = currentAdvert()) {
    context.describeAdvert(*advert);
    context.adPlayhead = adPlayhead();
    context.breakPosition = breakPosition();
  }
  context.deliveryQueue = deliveryQueue_;
  return context;
}

std::optional<bool> QUSession::limitAdTracking() const {
  Guard g(lock_);
  return limitAdTracking_;
}
void QUSession::setLimitAdTracking(std::optional<bool> limited) {
  Guard g(lock_);
  limitAdTracking_ = limited;
}

void QUSession::fireActiveLiveReports(double distance, const std::shared_ptr<QUAdvert>& advert) {
  Guard guard(lock_);
  const auto current = currentAdvert();
  if (!current) return;
  if (const auto& linear = current->linearCreative()) {
    fireActiveLiveReports(linear->timeBasedTrackingEvents(), distance, advert);
  }
  for (const auto& creative : current->nonlinearCreatives()) {
    if (creative && !creative->inactive()) {
      fireActiveLiveReports(creative->timeBasedTrackingEvents(), distance, creative);
    }
  }
}

void QUSession::fireActiveLiveReports(const QUCreative::Markers& markers, double distance,
                                      const std::shared_ptr<QUAdvert>& advert) {
  fireDueMarkers(markers, distance, advert, kQuAdvertTrackingEventNotification, kQuAdvertItem);
}

void QUSession::fireActiveLiveReports(const QUCreative::Markers& markers, double distance,
                                      const std::shared_ptr<QUCreative>& creative) {
  fireDueMarkers(markers, distance, creative, kQuNonLinearTrackingEventNotification,
                 kQuNonLinearItem);
}

void QUSession::publishEvent(std::vector<std::any> values, std::vector<std::string> keys,
                             const char* name) const {
  values.emplace_back(static_cast<const void*>(this));
  keys.emplace_back(kQuSessionKey);
  lock_.runAfterUnlock([values = std::move(values), keys = std::move(keys), name]() mutable {
    QUReportsManager::publish(std::move(values), keys, name);
  });
}

void QUSession::sendReports(const QUAdvert::Reports& reports) const {
  Guard guard(lock_);
  lock_.runAfterUnlock([reports, agent = userAgent(), context = beaconContext()] {
    QUReportsManager::sharedReportsManager().sendReports(reports, agent, context);
  });
}

void QUSession::fireImpressionAfterAdvertStart(const std::shared_ptr<QUAdvert>& advert,
                                               double distance) {
  if (!advert) return;
  // Queued behind the advert start: it runs on this thread, after the observers heard it.
  lock_.runAfterUnlock([this, keep = weak_from_this().lock(), advert, distance] {
    Guard guard(lock_);
    // An impression marker already fired (the advert played before) fires no second time.
    if (const auto impressions = advert->firstTrackingMarker();
        impressions && impressions->isActive()) {
      // VAST 4 "loaded" (the advert is ready to play) goes out first, once, like the
      // impressions it precedes.
      fireLoadedReports(advert);
      const auto reports = impressions->trackingEvents();
      // Deliberately one impression event fewer than there are reports (none for a single
      // report), not an off-by-one: the advert start announces the first.
      for (std::size_t i = 1; i < reports.size(); ++i) {
        publishEvent({std::any(advert), std::any(static_cast<std::int64_t>(QNEImpressionEvent))},
                     {kQuAdvertItem, kQuTrackingEvent}, kQuAdvertTrackingEventNotification);
      }
      sendReports(reports);
      impressions->setIsActive(false);
    }
    fireActiveLiveReports(distance, advert);
  });
}

void QUSession::fireLoadedReports(const std::shared_ptr<QUAdvert>& advert) {
  Guard guard(lock_);
  const auto fire = [this](const QUCreative& creative, const std::any& object, const char* key,
                           const char* notification) {
    QUAdvert::Reports loaded;
    for (const auto& report : creative.trackingEvents()) {
      if (!report || report->type() != QNELoadedEvent) continue;
      publishEvent({object, static_cast<std::int64_t>(QNELoadedEvent)}, {key, kQuTrackingEvent},
                   notification);
      loaded.push_back(report);
    }
    if (!loaded.empty()) sendReports(loaded);
  };
  if (const auto& linear = advert->linearCreative())
    fire(*linear, std::any(advert), kQuAdvertItem, kQuAdvertTrackingEventNotification);
  for (const auto& creative : advert->nonlinearCreatives()) {
    if (creative && !creative->inactive())
      fire(*creative, std::any(creative), kQuNonLinearItem, kQuNonLinearTrackingEventNotification);
  }
}

template <class Object>
void QUSession::fireDueMarkers(const QUCreative::Markers& markers, double distance,
                               const Object& object, const char* notification,
                               const char* objectKey) {
  Guard guard(lock_);
  for (const auto& marker : markers) {
    if (!marker || !marker->isActive() || !(marker->start() <= distance)) continue;
    for (const auto& report : marker->trackingEvents()) {
      if (!report) continue;
      publishEvent({object, static_cast<std::int64_t>(report->type())},
                   {objectKey, kQuTrackingEvent}, notification);
    }
    sendReports(marker->trackingEvents());
    marker->setIsActive(false);
  }
}

bool QUSession::isInAnAdvert() const {
  Guard guard(lock_);
  return !currentAdvert_.expired();
}

void QUSession::setSourceAsFailover(const platform::Url& failover) {
  Guard guard(lock_);
  source_ = failover;
  isFailoverUrl_ = true;
  sessionId_.reset();
  identifier_.reset();
  hostnode_.reset();
}

std::optional<platform::Url> QUSession::nodeUrl() const {
  Guard guard(lock_);
  if (!source_) return std::nullopt;
  std::string text = source_->scheme() + "://" + hostnode_.value_or("") +
                     source_->percentEncodedPath() + ";jsessionid=" + sessionId_.value_or("");
  if (source_->query() && !source_->query()->empty()) text += "?" + *source_->query();
  return platform::Url::parse(text);
}

std::optional<platform::Url> QUSession::masterPlaylistUrl() const {
  Guard guard(lock_);
  if (!source_) return std::nullopt;
  // The path stays percent-encoded: its decoded form may hold characters (a space) that no
  // URL may carry, and the check would then fail for a stream that plays.
  return platform::Url::parse(source_->scheme() + "://" + hostnode_.value_or("") +
                              source_->percentEncodedPath() + "?ping");
}

std::optional<platform::Url> QUSession::serviceUrlWithSession(std::string_view path) const {
  Guard guard(lock_);
  if (!source_) return std::nullopt;
  return platform::Url::parse(source_->scheme() + "://" + hostnode_.value_or("") +
                              std::string(path) + ";jsessionid=" + sessionId_.value_or(""));
}

std::optional<platform::Url> QUSession::buildInitURL(const platform::Url& url) {
  if (url.scheme().empty() || url.host().empty()) return std::nullopt;
  // A service reached on an explicit port (staging, local) must be asked on that port.
  std::string text = url.scheme() + "://" + hostForUrl(url.host());
  if (url.port()) text.append(":").append(std::to_string(*url.port()));
  return platform::Url::parse(text + "/csm/session");
}

std::string QUSession::serviceDomainPattern() {
  auto& shared = domainPattern();
  std::lock_guard lock(shared.mutex);
  return shared.pattern;
}

void QUSession::setServiceDomainPattern(std::string pattern) {
  auto& shared = domainPattern();
  std::lock_guard lock(shared.mutex);
  shared.pattern = std::move(pattern);
}

std::optional<std::string> QUSession::streamIdForCSMURL(const platform::Url& url,
                                                        const QNSessionProperties* properties) {
  if (url.host().empty()) return std::nullopt;
  std::vector<std::string> patterns{serviceDomainPattern(), "csm-e", "vod-e"};
  if (properties && properties->csmPatterns()) {
    patterns.insert(patterns.end(), properties->csmPatterns()->begin(),
                    properties->csmPatterns()->end());
  }
  for (const auto& pattern : patterns) {
    if (platform::RegularExpression(pattern).containsMatch(url.host())) {
      const std::string last = url.lastPathComponent();
      return last.substr(0, last.find('.'));
    }
  }
  return std::nullopt;
}

std::optional<std::map<std::string, std::string>> QUSession::splitQuery(std::string_view query) {
  if (query.empty()) return std::nullopt;
  std::map<std::string, std::string> result;
  std::size_t start = 0;
  for (;;) {
    const auto end = query.find('&', start);
    const auto piece = query.substr(start, end == std::string_view::npos ? end : end - start);
    const auto equals = piece.find('=');
    const auto key = platform::percentDecode(piece.substr(0, equals));
    if (key) {
      const auto value = equals == std::string_view::npos
                             ? std::optional<std::string>(std::string())
                             : platform::percentDecode(piece.substr(equals + 1));
      if (value) {
        result[*key] = *value;
      } else {
        result.erase(*key);
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return result;
}

std::string QUSession::broadcastStreamAccessTypeFromUrl(const platform::Url& url) {
  const auto components = url.pathComponents();
  for (const char* exact : {"live", "extlive", "event.latest", "extevent.latest"}) {
    for (const auto& component : components) {
      if (component == exact) return exact;
    }
  }
  for (const auto& component : components) {
    if (component.find("event.") != std::string::npos) return component;
  }
  return "live";
}

bool QUSession::isFailoverUrl() const {
  Guard g(lock_);
  return isFailoverUrl_;
}
void QUSession::setIsFailoverUrl(bool failover) {
  Guard g(lock_);
  isFailoverUrl_ = failover;
}
std::optional<std::string> QUSession::identifier() const {
  Guard g(lock_);
  return identifier_;
}
void QUSession::setIdentifier(std::optional<std::string> id) {
  Guard g(lock_);
  identifier_ = std::move(id);
}
std::optional<platform::Url> QUSession::source() const {
  Guard g(lock_);
  return source_;
}
void QUSession::setSource(std::optional<platform::Url> source) {
  Guard g(lock_);
  source_ = std::move(source);
}
std::shared_ptr<QUAdvert> QUSession::currentAdvert() const {
  Guard g(lock_);
  return currentAdvert_.lock();
}
void QUSession::setCurrentAdvert(const std::shared_ptr<QUAdvert>& advert) {
  Guard g(lock_);
  currentAdvert_ = advert;
}
QUSession::AdBreaks QUSession::adBreakArray() const {
  Guard g(lock_);
  return timeline_->breaks();
}
std::shared_ptr<const QUTimeline> QUSession::timeline() const {
  Guard g(lock_);
  timelineHandedOut_ = true;
  return timeline_;
}
void QUSession::setAdBreakArray(AdBreaks breaks) {
  Guard g(lock_);
  timeline_ = std::make_shared<QUTimeline>(std::move(breaks));
  timelineHandedOut_ = false;
}
void QUSession::appendAdBreak(std::shared_ptr<QUAdBreak> adBreak) {
  Guard g(lock_);
  // A snapshot that a query may hold is never changed: the first break appended after a
  // query starts a new one, the following ones (a reader's whole document) grow it in place.
  if (timelineHandedOut_) {
    timeline_ = std::make_shared<QUTimeline>(*timeline_);
    timelineHandedOut_ = false;
  }
  timeline_->append(std::move(adBreak));
}
std::optional<std::string> QUSession::trackingId() const {
  Guard g(lock_);
  return trackingId_;
}
void QUSession::setTrackingId(std::optional<std::string> id) {
  Guard g(lock_);
  trackingId_ = std::move(id);
}
std::optional<std::string> QUSession::sessionId() const {
  Guard g(lock_);
  return sessionId_;
}
void QUSession::setSessionId(std::optional<std::string> id) {
  Guard g(lock_);
  sessionId_ = std::move(id);
}
std::optional<std::string> QUSession::hostnode() const {
  Guard g(lock_);
  return hostnode_;
}
void QUSession::setHostnode(std::optional<std::string> host) {
  Guard g(lock_);
  hostnode_ = std::move(host);
}
std::optional<std::string> QUSession::userAgent() const {
  Guard g(lock_);
  return userAgent_;
}
void QUSession::setUserAgent(std::optional<std::string> agent) {
  Guard g(lock_);
  userAgent_ = std::move(agent);
}

void QUSession::setDeliveryQueue(std::shared_ptr<QUBeaconDeliveryQueue> queue) {
  Guard g(lock_);
  deliveryQueue_ = std::move(queue);
}

std::optional<std::string> QUSession::streamIdentifier() const { return identifier(); }
std::optional<platform::Url> QUSession::streamSource() const { return source(); }
bool QUSession::isFailover() const { return isFailoverUrl(); }

}  // namespace quorin
