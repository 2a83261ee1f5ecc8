#include "platform/NotificationCenter.h"

#include <algorithm>

#include "platform/NoDestructor.h"

namespace quorin::platform {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NoDestructor<NotificationCenter> center;
  return *center;
}

void NotificationCenter::addObserver(const void* observer, const std::string& name,
                                     const void* sender, Handler handler) {
  auto registration =
      std::make_shared<Registration>(Registration{observer, name, sender, std::move(handler)});
  std::lock_guard lock(mutex_);
  registrations_.push_back(std::move(registration));
}

void NotificationCenter::removeObserver(const void* observer) {
  std::lock_guard lock(mutex_);
  std::erase_if(registrations_, [&](const std::shared_ptr<Registration>& r) {
    if (r->observer != observer) return false;
    r->active = false;
    return true;
  });
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name,
                                        const void* sender) {
  std::lock_guard lock(mutex_);
  std::erase_if(registrations_, [&](const std::shared_ptr<Registration>& r) {
    if (r->observer != observer || r->name != name) return false;
    if (sender != nullptr && r->sender != sender) return false;
    r->active = false;
    return true;
  });
}

bool NotificationCenter::isActive(const Registration& registration) const {
  std::lock_guard lock(mutex_);
  return registration.active;
}

void NotificationCenter::post(const std::string& name, const void* sender, UserInfo userInfo) {
  std::vector<std::shared_ptr<Registration>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& r : registrations_) {
      if (r->name == name && (r->sender == nullptr || r->sender == sender)) matching.push_back(r);
    }
  }
  const Notification notification(name, sender, std::move(userInfo));
  for (const auto& registration : matching) {
    if (isActive(*registration)) registration->handler(notification);
  }
}

}  // namespace quorin::platform
