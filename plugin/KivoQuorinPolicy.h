// The plug-in's player policy: every action is allowed except muting, a seek lands where it
// was asked to, and both kinds of non-linear resource are preloaded. Constant answers; no
// state, so any number of instances may exist and any thread may ask.
#pragma once

#include "sdk/session/QPPolicyHandling.h"

namespace quorin {

class KivoQuorinPolicy : public QPPolicyHandling {
 public:
  KivoQuorinPolicy() = default;

  bool canStart(double, const Timeline&) override { return true; }
  bool canStop(double, const Timeline&) override { return true; }
  bool canPause(double, const Timeline&) override { return true; }
  bool canSeek(double, const Timeline&) override { return true; }
  double willSeekTo(double position, const Timeline&) override { return position; }
  bool canMute(double, const Timeline&) override { return false; }
  bool canChangeFullScreenMode(bool, double, const Timeline&) override { return true; }
  bool canExpandCreative(double, const Timeline&) override { return true; }
  bool canClickThrough(const std::optional<platform::Url>&, double, const Timeline&) override {
    return true;
  }
  bool shouldPreloadNonLinearGraphicalElements() override { return true; }
  bool shouldPreloadIFrameResourceElements() override { return true; }
};

}  // namespace quorin
