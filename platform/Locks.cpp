#include "platform/Locks.h"

#include <type_traits>

namespace quorin::platform {

std::mutex& processWideMutex() {
  // A mutex that tears nothing down needs no NoDestructor: this static is built before any
  // code runs and nothing of it is destroyed at exit.
  static_assert(std::is_trivially_destructible_v<std::mutex>);
  static constinit std::mutex mutex;
  return mutex;
}

}  // namespace quorin::platform
