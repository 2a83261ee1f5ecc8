// Told by the analytic publisher which non-linear creatives of a starting advert the
// observers display (the session manager marks the others inactive). Called on the main
// thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/model/QUAdvert.h"

namespace quorin {

class QUBroadcastEventDelegate {
 public:
  virtual ~QUBroadcastEventDelegate() = default;
  // `creativeIds`: each identifier once, in order of first appearance; absent means the
  // caller knows of no observer's answer.
  virtual void creativesDisplayed(const std::optional<std::vector<std::string>>& creativeIds,
                                  const std::shared_ptr<QUAdvert>& advert) = 0;
};

}  // namespace quorin
