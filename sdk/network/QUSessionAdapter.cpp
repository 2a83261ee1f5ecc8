#include "sdk/network/QUSessionAdapter.h"

#include <algorithm>

#include "sdk/network/QuInitProxyURLProtocol.h"

namespace quorin {

std::shared_ptr<QUSessionAdapter> QUSessionAdapter::initWithMasterPlaylistURL(
    platform::Url masterPlaylistURL, QNSessionProperties properties,
    std::weak_ptr<QNSessionManagerObserver> delegate, LiveSessionStarter startLiveSession) {
  QuInitProxy::loadProxy();
  QuInitProxyURLProtocol::loadProtocol();
  auto adapter = std::make_shared<QUSessionAdapter>(
      PrivateTag{}, std::move(properties), std::move(delegate), std::move(startLiveSession));
  auto proxy = QuInitProxy::initWithPlaylistURL(std::move(masterPlaylistURL), adapter);
  std::lock_guard lock(adapter->mutex_);
  adapter->proxy_ = std::move(proxy);
  return adapter;
}

QUSessionAdapter::QUSessionAdapter(PrivateTag, QNSessionProperties properties,
                                   std::weak_ptr<QNSessionManagerObserver> delegate,
                                   LiveSessionStarter startLiveSession)
    : sessionProperties_(std::move(properties)),
      analyticsDelegate_(std::move(delegate)),
      startLiveSession_(std::move(startLiveSession)) {}

std::optional<platform::Url> QUSessionAdapter::playerURL() const {
  const auto current = proxy();
  return current ? current->playerURL() : std::nullopt;
}

std::shared_ptr<QuInitProxy> QUSessionAdapter::proxy() const {
  std::lock_guard lock(mutex_);
  return proxy_;
}

void QUSessionAdapter::quInitProxy(const std::shared_ptr<QuInitProxy>& proxy,
                                   const Metadata& metadata) {
  std::shared_ptr<QuInitProxy> dropped;
  {
    std::lock_guard lock(mutex_);
    // A second playlist answer queued before the first was handled finds its proxy gone.
    if (!proxy || proxy != proxy_) return;
    dropped = std::move(proxy_);
  }
  const auto tag = metadata.find(kAnalyticsURLKey);
  if (tag == metadata.end()) return;
  std::string text = tag->second;
  std::erase(text, '"');
  // A tag whose value is no URL names nothing to track: no session is started.
  const auto analyticsURL = platform::Url::parse(text);
  if (!analyticsURL || !startLiveSession_) return;
  startLiveSession_(*analyticsURL, dropped->playlistURL(), sessionProperties_, analyticsDelegate_);
}

}  // namespace quorin
