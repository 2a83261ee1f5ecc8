// Process-wide interception of URL requests. A registered interceptor class is asked about
// every request made through HttpSession (and every redirected request); one that takes a
// request gets an instance made for it, told to start and later to stop loading, and answers
// through its UrlProtocolClient instead of the network.
//
// An interceptor class T derives from UrlProtocol and provides
//   static bool canInitWithRequest(const HttpRequest&);
//   static HttpRequest canonicalRequestForRequest(const HttpRequest&);   // optional
//   T(HttpRequest canonicalRequest, std::shared_ptr<UrlProtocolClient> client);
// A request that an interceptor makes itself for the real resource should carry a property
// (setProperty) that its canInitWithRequest refuses, so it is not intercepted again.
//
// Threads: canInitWithRequest, canonicalRequestForRequest, the constructor, startLoading and
// stopLoading run on the requesting session's delivery queue, never on the thread that started
// the task. stopLoading is called once, after the load finished, failed or was cancelled, or
// after the requesting session went away. The client holds the instance until then and lets
// it go afterwards (with whatever it owns, such as a session for its own request).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>

#include "platform/HttpRequest.h"
#include "platform/UrlProtocolClient.h"

namespace quorin::platform {

class UrlProtocol {
 public:
  UrlProtocol(HttpRequest request, std::shared_ptr<UrlProtocolClient> client)
      : request_(std::move(request)), client_(std::move(client)) {}
  virtual ~UrlProtocol() = default;
  UrlProtocol(const UrlProtocol&) = delete;
  UrlProtocol& operator=(const UrlProtocol&) = delete;

  // The canonical request this instance loads.
  const HttpRequest& request() const { return request_; }
  const std::shared_ptr<UrlProtocolClient>& client() const { return client_; }

  virtual void startLoading() = 0;
  virtual void stopLoading() = 0;

  static HttpRequest canonicalRequestForRequest(const HttpRequest& request) { return request; }

  // Registers T for the whole process; the newest registration is asked first. Answers false
  // (and changes nothing) when T is registered already.
  template <class T>
  static bool registerClass() {
    static_assert(std::is_base_of_v<UrlProtocol, T>);
    return registerEntry(ClassEntry{
        std::type_index(typeid(T)),
        [](const HttpRequest& request) { return T::canInitWithRequest(request); },
        [](const HttpRequest& request) { return T::canonicalRequestForRequest(request); },
        [](HttpRequest request,
           std::shared_ptr<UrlProtocolClient> client) -> std::shared_ptr<UrlProtocol> {
          return std::make_shared<T>(std::move(request), std::move(client));
        }});
  }
  template <class T>
  static void unregisterClass() {
    unregisterEntry(std::type_index(typeid(T)));
  }

  // In-process marks on a request, never sent over the network.
  static std::optional<std::string> propertyForKey(std::string_view key,
                                                   const HttpRequest& request);
  static void setProperty(std::string value, std::string key, HttpRequest& request);
  static void removePropertyForKey(std::string_view key, HttpRequest& request);

  // The registered class that takes `request`, used by the HTTP client.
  struct ClassEntry {
    std::type_index type;
    bool (*canInit)(const HttpRequest&);
    HttpRequest (*canonical)(const HttpRequest&);
    std::shared_ptr<UrlProtocol> (*make)(HttpRequest, std::shared_ptr<UrlProtocolClient>);
  };
  static std::optional<ClassEntry> classForRequest(const HttpRequest& request);

 private:
  static bool registerEntry(ClassEntry entry);
  static void unregisterEntry(std::type_index type);

  const HttpRequest request_;
  const std::shared_ptr<UrlProtocolClient> client_;
};

}  // namespace quorin::platform
