// The host application's view of a linear creative's custom click.
#pragma once

#include <optional>
#include <string>

namespace quorin {

class QNCustomClick {
 public:
  virtual ~QNCustomClick() = default;

  virtual std::optional<std::string> customClickURL() const = 0;
  virtual std::optional<std::string> customClickIdentifier() const = 0;
};

}  // namespace quorin
