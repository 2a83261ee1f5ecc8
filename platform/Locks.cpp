#include "platform/Locks.h"

namespace quorin::platform {

std::mutex& processWideMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

}  // namespace quorin::platform
