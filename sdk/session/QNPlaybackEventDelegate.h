// Player events that no notification carries, told to the session manager by the host
// application or the plug-in: full screen, seeks, click-throughs and icons. The manager
// fires their tracking reports.
//
// Threads: may be called on any thread; the manager runs the work on the main thread.
#pragma once

#include <cstdint>
#include <string>

namespace quorin {

class QNPlaybackEventDelegate {
 public:
  virtual ~QNPlaybackEventDelegate() = default;
  virtual void fullScreenModeDidChange(bool fullScreen) = 0;
  virtual void seekDidStart(double position) = 0;
  virtual void seekDidEnd(double position) = 0;
  virtual void linearClickThroughDidOccur() = 0;
  virtual void nonlinearClickThroughDidOccur(const std::string& creativeId) = 0;
  virtual void iconClickThroughDidOccur(std::int64_t iconId) = 0;
  virtual void iconViewDidOccur(std::int64_t iconId) = 0;
};

}  // namespace quorin
