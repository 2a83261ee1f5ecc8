// What the host receives when a live session starts through the initialisation proxy: the
// URL its player must load. The host keeps the adapter until the session has reported;
// dropping it ends the proxy.
#pragma once

#include <optional>

#include "platform/Url.h"

namespace quorin {

class QNSessionAdapter {
 public:
  virtual ~QNSessionAdapter() = default;
  // The proxied URL of the stream's master playlist; absent once the proxy has served the
  // playlist that starts the session.
  virtual std::optional<platform::Url> playerURL() const = 0;
};

}  // namespace quorin
