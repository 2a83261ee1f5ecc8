#include "platform/Timer.h"

#include <mutex>

#include "platform/MainLoop.h"

namespace quorin::platform {

Timer::Timer(PrivateTag, double interval, bool repeats, Handler handler, std::any userInfo)
    : interval_(interval),
      repeats_(repeats),
      handler_(std::move(handler)),
      userInfo_(std::move(userInfo)) {}

std::shared_ptr<Timer> Timer::scheduledTimer(double interval, bool repeats, Handler handler,
                                             std::any userInfo) {
  auto timer = std::make_shared<Timer>(PrivateTag{}, interval, repeats, std::move(handler),
                                       std::move(userInfo));
  MainLoop::shared().schedule(timer, interval > 0 ? interval : 0.0);
  return timer;
}

void Timer::invalidate() { MainLoop::shared().unschedule(*this); }

bool Timer::isValid() const {
  std::lock_guard lock(MainLoop::shared().mutex_);
  return valid_;
}

double Timer::fireDate() const {
  std::lock_guard lock(MainLoop::shared().mutex_);
  return fireDate_;
}

std::any Timer::userInfo() const {
  std::lock_guard lock(MainLoop::shared().mutex_);
  return userInfo_;
}

}  // namespace quorin::platform
