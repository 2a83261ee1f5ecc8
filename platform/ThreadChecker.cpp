/*
 * Binds an unowned checker to the thread that asks first and answers false to others until it is
 * detached; a failed check prints its place and aborts.
 */
#include "platform/ThreadChecker.h"

#include <cstdio>
#include <cstdlib>

namespace quorin::platform {

bool ThreadChecker::calledOnValidThread() const {
  const auto caller = std::this_thread::get_id();
  std::thread::id expected{};
  if (owner_.compare_exchange_strong(expected, caller, std::memory_order_acq_rel)) return true;
  // The failed exchange has loaded the current owner into expected.
  return expected == caller;
}

void ThreadChecker::detach() { owner_.store(std::thread::id{}, std::memory_order_release); }

void threadCheckFailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: thread check failed: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace quorin::platform
