// An ad break: a timeline element holding its adverts in play order. A break is active while
// any of its adverts is.
//
// Thread-safety: a break is filled on a network delivery thread (its raw VAST, then its
// adverts) before it is handed over; afterwards sessions change advertArray() only under
// their session lock. The break takes no lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/model/QNAdBreak.h"
#include "sdk/model/QUAdvert.h"
#include "sdk/model/QUTimelineElement.h"

namespace quorin {

class QUAdBreak : public QUTimelineElement, public QNAdBreak {
 public:
  using Adverts = std::vector<std::shared_ptr<QUAdvert>>;

  QUAdBreak() = default;

  // True when at least one advert is active; the break's own stored flag is not consulted,
  // and a break without adverts is inactive.
  bool isActive() const override;
  // Sets every advert active / inactive, in order.
  void activateMedia();
  void deactivateMedia();
  // The first advert, in play order, with start <= time < end; null when none.
  std::shared_ptr<QUAdvert> currentAdvert(double time) const;

  Adverts& advertArray() { return advertArray_; }
  const Adverts& advertArray() const { return advertArray_; }
  // The break's VAST text, held from download until it has been parsed.
  const std::optional<std::string>& rawVAST() const { return rawVAST_; }
  void setRawVAST(std::optional<std::string> vast) { rawVAST_ = std::move(vast); }

  // QNAdBreak
  std::optional<std::string> adBreakIdentifier() const override { return identifier(); }
  std::optional<std::string> adBreakDescription() const override { return title(); }
  double adBreakStart() const override { return start(); }
  double adBreakEnd() const override { return end(); }
  double adBreakDuration() const override { return end() - start(); }
  std::int64_t adBreakPosition() const override { return 0; }
  std::vector<std::shared_ptr<QNAdvert>> adverts() const override;
  bool isAdBreakActive() const override { return isActive(); }
  void setAdBreakActive(bool active) override;

 private:
  Adverts advertArray_;
  std::optional<std::string> rawVAST_;
};

}  // namespace quorin
