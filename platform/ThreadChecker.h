// Asserts that state meant for one thread is used on that thread only. A checker binds to
// the first thread that asks it, and detach() lets it bind again to the next thread that
// asks (for state handed from one thread to another before it is used).
//
//   class Transfers {
//     void onTransfer() { QUORIN_CHECK_THREAD(ioThread_); ... }
//     platform::ThreadChecker ioThread_;
//   };
//
// QUORIN_CHECK_THREAD aborts with the file, line and checker name when called on another
// thread; for state of the main loop's thread, QUORIN_CHECK_MAIN_THREAD (MainLoop.h) needs no
// checker. The checks are on in the builds the tests run (Debug and RelWithDebInfo, or wherever
// QUORIN_DCHECK_IS_ON is set) and compile to nothing in Release builds.
//
// Thread-safety: every member may be called from any thread; that is the point of it.
#pragma once

#include <atomic>
#include <thread>

#ifndef QUORIN_DCHECK_IS_ON
#ifdef NDEBUG
#define QUORIN_DCHECK_IS_ON 0
#else
#define QUORIN_DCHECK_IS_ON 1
#endif
#endif

namespace quorin::platform {

class ThreadChecker {
 public:
  ThreadChecker() = default;
  ThreadChecker(const ThreadChecker&) = delete;
  ThreadChecker& operator=(const ThreadChecker&) = delete;

  // Binds to the calling thread if unbound; answers whether the caller is the bound thread.
  bool calledOnValidThread() const;
  // Forgets the bound thread; the next calledOnValidThread() binds again.
  void detach();

 private:
  mutable std::atomic<std::thread::id> owner_{};
};

// Reports a failed thread check ("<file>:<line>: thread check failed: <what>") on standard
// error and aborts the process.
[[noreturn]] void threadCheckFailed(const char* what, const char* file, int line);

}  // namespace quorin::platform

#if QUORIN_DCHECK_IS_ON
#define QUORIN_CHECK_THREAD(checker)                                                          \
  do {                                                                                        \
    if (!(checker).calledOnValidThread())                                                     \
      ::quorin::platform::threadCheckFailed(#checker " is bound to another thread", __FILE__, \
                                            __LINE__);                                        \
  } while (false)
#else
#define QUORIN_CHECK_THREAD(checker) \
  do {                               \
  } while (false)
#endif
