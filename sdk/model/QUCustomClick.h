// A custom click of a linear creative: a named URL the host may open.
// Plain value holder; filled by the VAST reader before its advert is handed over.
#pragma once

#include <optional>
#include <string>

#include "sdk/model/QNCustomClick.h"

namespace quorin {

class QUCustomClick : public QNCustomClick {
 public:
  QUCustomClick() = default;

  const std::optional<std::string>& clickURL() const { return clickURL_; }
  void setClickURL(std::optional<std::string> url) { clickURL_ = std::move(url); }
  const std::optional<std::string>& identifier() const { return identifier_; }
  void setIdentifier(std::optional<std::string> identifier) { identifier_ = std::move(identifier); }

  // QNCustomClick
  std::optional<std::string> customClickURL() const override { return clickURL_; }
  std::optional<std::string> customClickIdentifier() const override { return identifier_; }

 private:
  std::optional<std::string> clickURL_;
  std::optional<std::string> identifier_;
};

}  // namespace quorin
