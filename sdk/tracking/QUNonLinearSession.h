// The session of an on-demand stream: its whole ad timeline comes up front from the VMAP
// document, and the playhead heartbeat decides which break and advert play.
//
// Thread-safety: as the base; fields are read and written under the session lock.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sdk/tracking/QUSession.h"

namespace quorin {

class QUNonLinearSession : public QUSession {
 public:
  QUNonLinearSession() = default;

  // An unchangeable copy of the timeline, in stream order.
  std::optional<AdBreaks> adBreaks() const override { return adBreakArray(); }

  // QNStream
  double streamDuration() const override { return duration(); }
  // scheme://hostnode<suffix>, or the source when the service named no node.
  std::optional<platform::Url> streamSource() const override;

  // The stream's duration from the VMAP document, in seconds.
  virtual double duration() const;
  virtual void setDuration(double seconds);
  // The playhead at which playback started.
  double start() const;
  void setStart(double seconds);
  // Path and query of the stream on the service node, from the VMAP document.
  std::optional<std::string> suffix() const;
  void setSuffix(std::optional<std::string> suffix);
  // The ad break being played; held weakly, the timeline owns it.
  virtual std::shared_ptr<QUAdBreak> currentAdBreak() const;
  virtual void setCurrentAdBreak(const std::shared_ptr<QUAdBreak>& adBreak);

 protected:
  // The on-demand stream URL text, or absent without a service node.
  std::optional<std::string> onDemandStreamText() const;

 private:
  double duration_ = 0.0;
  double start_ = 0.0;
  std::optional<std::string> suffix_;
  std::weak_ptr<QUAdBreak> currentAdBreak_;
};

}  // namespace quorin
