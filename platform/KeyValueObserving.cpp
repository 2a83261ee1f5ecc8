#include "platform/KeyValueObserving.h"

#include <algorithm>

namespace quorin::platform {

void KeyValueObservable::addObserver(const std::shared_ptr<KeyValueObserver>& observer,
                                     const std::string& keyPath, unsigned options, void* context) {
  if (!observer) return;
  auto registration = std::make_shared<Registration>(
      Registration{observer, observer.get(), keyPath, options, context});
  {
    std::lock_guard lock(mutex_);
    registrations_.push_back(registration);
  }
  if (options & KeyValueObservingOptionInitial) deliver(*registration);
}

void KeyValueObservable::removeObserver(const KeyValueObserver* observer,
                                        const std::string& keyPath, void* context) {
  std::lock_guard lock(mutex_);
  // Like the platform, one call removes one matching registration, the latest one.
  for (auto it = registrations_.rbegin(); it != registrations_.rend(); ++it) {
    const auto& r = **it;
    if (r.identity == observer && r.keyPath == keyPath && r.context == context) {
      (*it)->active = false;
      registrations_.erase(std::next(it).base());
      return;
    }
  }
}

void KeyValueObservable::removeObserver(const KeyValueObserver* observer,
                                        const std::string& keyPath) {
  std::lock_guard lock(mutex_);
  std::erase_if(registrations_, [&](const std::shared_ptr<Registration>& r) {
    if (r->identity != observer || r->keyPath != keyPath) return false;
    r->active = false;
    return true;
  });
}

void KeyValueObservable::didChangeValueForKey(const std::string& keyPath) {
  std::vector<std::shared_ptr<Registration>> matching;
  {
    std::lock_guard lock(mutex_);
    // Destroyed observers are forgotten here, so the list cannot grow without bound.
    std::erase_if(registrations_,
                  [](const std::shared_ptr<Registration>& r) { return r->observer.expired(); });
    for (const auto& r : registrations_) {
      if (r->keyPath == keyPath) matching.push_back(r);
    }
  }
  for (const auto& registration : matching) deliver(*registration);
}

void KeyValueObservable::deliver(const Registration& registration) {
  {
    std::lock_guard lock(mutex_);
    if (!registration.active) return;
  }
  auto observer = registration.observer.lock();
  if (!observer) return;
  KeyValueChange change;
  if (registration.options & KeyValueObservingOptionNew) {
    change.newValue = valueForKeyPath(registration.keyPath);
  }
  observer->observeValueForKeyPath(registration.keyPath, this, change, registration.context);
}

}  // namespace quorin::platform
