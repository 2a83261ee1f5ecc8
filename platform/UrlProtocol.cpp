#include "platform/UrlProtocol.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/NoDestructor.h"

namespace quorin::platform {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<UrlProtocol::ClassEntry> entries;  // newest first
};

Registry& registry() {
  static NoDestructor<Registry> instance;  // consulted until the process ends
  return *instance;
}

}  // namespace

bool UrlProtocol::registerEntry(ClassEntry entry) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  const bool known = std::any_of(reg.entries.begin(), reg.entries.end(),
                                 [&](const ClassEntry& e) { return e.type == entry.type; });
  if (known) return false;
  reg.entries.insert(reg.entries.begin(), entry);
  return true;
}

void UrlProtocol::unregisterEntry(std::type_index type) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  std::erase_if(reg.entries, [&](const ClassEntry& e) { return e.type == type; });
}

std::optional<UrlProtocol::ClassEntry> UrlProtocol::classForRequest(const HttpRequest& request) {
  std::vector<ClassEntry> entries;
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    entries = reg.entries;
  }
  // The checks run without the registry's lock: an interceptor may look into its own
  // registries, or register another class, while it decides.
  for (const auto& entry : entries) {
    bool takes = false;
    try {
      takes = entry.canInit(request);
    } catch (...) {
      takes = false;  // an interceptor that cannot decide does not take the request
    }
    if (takes) return entry;
  }
  return std::nullopt;
}

std::optional<std::string> UrlProtocol::propertyForKey(std::string_view key,
                                                       const HttpRequest& request) {
  auto it = request.properties.find(std::string(key));
  if (it == request.properties.end()) return std::nullopt;
  return it->second;
}

void UrlProtocol::setProperty(std::string value, std::string key, HttpRequest& request) {
  request.properties[std::move(key)] = std::move(value);
}

void UrlProtocol::removePropertyForKey(std::string_view key, HttpRequest& request) {
  request.properties.erase(std::string(key));
}

}  // namespace quorin::platform
