// What the host application receives with an initialised session: the stream to play and
// what the SDK knows about it.
#pragma once

#include <optional>
#include <string>

#include "platform/Url.h"

namespace quorin {

class QNStream {
 public:
  virtual ~QNStream() = default;
  virtual std::optional<std::string> streamIdentifier() const = 0;
  virtual double streamDuration() const = 0;
  // The URL the player must play; absent only when no usable URL could be formed.
  virtual std::optional<platform::Url> streamSource() const = 0;
  virtual bool isFailover() const = 0;
  virtual bool hasPrerollAdBreak() const = 0;
  virtual bool hasPostrollAdBreak() const = 0;
};

}  // namespace quorin
