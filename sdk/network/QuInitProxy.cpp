#include "sdk/network/QuInitProxy.h"

#include <mutex>
#include <unordered_map>

#include "platform/MainLoop.h"
#include "platform/NoDestructor.h"
#include "platform/Random.h"
#include "sdk/parsing/QUParsingUtils.h"

namespace quorin {
namespace {

struct Registry {
  struct Entry {
    std::weak_ptr<QuInitProxy> proxy;
    // Compared on removal only, never dereferenced: a proxy removes the entry in its
    // destructor only while the entry still names it.
    const QuInitProxy* identity = nullptr;
  };
  std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;  // by the playlist URL's absolute text
};

Registry& registry() {
  static platform::NoDestructor<Registry> instance;  // consulted by loading threads until exit
  return *instance;
}

}  // namespace

void QuInitProxy::loadProxy() { (void)registry(); }

std::shared_ptr<QuInitProxy> QuInitProxy::initWithPlaylistURL(
    platform::Url playlistURL, std::weak_ptr<QuInitProxyDelegate> delegate) {
  auto proxy =
      std::make_shared<QuInitProxy>(PrivateTag{}, std::move(playlistURL), std::move(delegate));
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.entries.insert_or_assign(proxy->playlistURL_.absoluteString(),
                               Registry::Entry{proxy, proxy.get()});
  return proxy;
}

QuInitProxy::QuInitProxy(PrivateTag, platform::Url playlistURL,
                         std::weak_ptr<QuInitProxyDelegate> delegate)
    : playlistURL_(std::move(playlistURL)),
      delegate_(std::move(delegate)),
      customURLScheme_("quplayer" + platform::randomUuidString()) {}

QuInitProxy::~QuInitProxy() {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  const auto it = reg.entries.find(playlistURL_.absoluteString());
  if (it != reg.entries.end() && it->second.identity == this) reg.entries.erase(it);
}

std::optional<platform::Url> QuInitProxy::playerURL() const {
  std::string authority = customURLScheme_ + "://";
  const std::string& host = playlistURL_.host();
  authority += host.find(':') == std::string::npos ? host : "[" + host + "]";
  if (const auto port = playlistURL_.port()) authority.append(":").append(std::to_string(*port));
  const std::string query = qu_urlEncode(playlistURL_.absoluteString());
  // The path is shown decoded where the decoded text still means that path. It does not when
  // it holds a decoded "?" or "#" (which would start the query or a fragment and push the
  // playlist URL out of the query), "/" (another segment), ";" (a parameter string), "%"
  // (another escape) or a character not allowed in a URL: then it is kept as written. The
  // query alone locates the playlist either way.
  const auto sameShape = [&](const platform::Url& candidate) {
    return candidate.query() == query && !candidate.fragment() &&
           candidate.path() == playlistURL_.path() &&
           candidate.pathComponents() == playlistURL_.pathComponents();
  };
  if (auto url = platform::Url::parse(authority + playlistURL_.path() + "?" + query)) {
    if (sameShape(*url)) return url;
  }
  return platform::Url::parse(authority + playlistURL_.percentEncodedPath() + "?" + query);
}

std::optional<platform::Url> QuInitProxy::originalURLForProxiedURL(
    const platform::Url& proxiedURL) {
  const auto& query = proxiedURL.query();
  if (!query) return std::nullopt;
  const auto decoded = qu_urlDecode(*query);
  if (!decoded) return std::nullopt;
  return platform::Url::parse(*decoded);
}

std::shared_ptr<QuInitProxy> QuInitProxy::instanceForProxiedURL(const platform::Url& proxiedURL) {
  const auto original = originalURLForProxiedURL(proxiedURL);
  if (!original) return nullptr;
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  const auto it = reg.entries.find(original->absoluteString());
  return it == reg.entries.end() ? nullptr : it->second.proxy.lock();
}

bool QuInitProxy::shouldInterceptRequestForURL(const platform::Url& url) {
  return instanceForProxiedURL(url) != nullptr;
}

void QuInitProxy::dispatchMasterPlaylistMetadata(Metadata metadata,
                                                 const platform::Url& proxiedURL) {
  auto proxy = instanceForProxiedURL(proxiedURL);
  if (!proxy) return;
  platform::MainLoop::shared().post([proxy = std::move(proxy), metadata = std::move(metadata)] {
    if (auto delegate = proxy->delegate()) delegate->quInitProxy(proxy, metadata);
  });
}

}  // namespace quorin
