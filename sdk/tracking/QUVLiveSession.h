// The start-over session (a live event watched from its beginning; "V-live"): an on-demand
// session whose timeline grows through VMAP polling while it plays, and whose stream and
// polling URLs carry the service session.
//
// Thread-safety: as QUNonLinearSession; the VMAP poll appends to the timeline from its
// network thread.
#pragma once

#include <optional>

#include "sdk/tracking/QUNonLinearSession.h"

namespace quorin {

class QUVLiveSession : public QUNonLinearSession {
 public:
  QUVLiveSession() = default;

  // scheme://host[:port]<path>;jsessionid=<sessionId>[?<query>] of the on-demand stream URL,
  // or the source when the service named no node. Each URL built is written to the system
  // log, with the session identifier masked.
  std::optional<platform::Url> streamSource() const override;
  // The event keeps growing: no break can be known to end it.
  bool hasPostrollAdBreak() const override { return false; }

  // scheme://hostnode/csm/vmapanalytics;jsessionid=<sessionId>, polled for timeline updates.
  std::optional<platform::Url> pollingUrl() const;
};

}  // namespace quorin
