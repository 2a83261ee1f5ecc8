// The host application's view of an industry icon shown over a linear creative.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorin {

class QNIndustryIcon {
 public:
  virtual ~QNIndustryIcon() = default;

  // The icon's identifier within its advert; the host passes it back with icon clicks and views.
  virtual std::int64_t iconIdentifier() const = 0;
  virtual std::optional<std::string> iconProgram() const = 0;
  virtual std::int64_t iconWidth() const = 0;
  virtual std::int64_t iconHeight() const = 0;
  virtual std::optional<std::string> iconXPosition() const = 0;
  virtual std::optional<std::string> iconYPosition() const = 0;
  virtual std::optional<std::string> iconOffset() const = 0;
  virtual std::optional<std::string> iconDuration() const = 0;
  virtual std::optional<std::string> iconApiFramework() const = 0;
  virtual std::optional<std::string> iconClickThroughUrl() const = 0;
  virtual std::optional<std::string> iconSource() const = 0;
  virtual std::optional<std::string> iconStringData() const = 0;
};

}  // namespace quorin
