// A media file's identifier and API framework. Adverts keep their media files as URL text by
// bitrate (QUAdvert::mediaFiles), so nothing makes one of these today; it stays for callers
// that want the richer form.
#pragma once

#include <optional>
#include <string>

namespace quorin {

class QUMediaFile {
 public:
  QUMediaFile() = default;

  const std::optional<std::string>& identifier() const { return identifier_; }
  void setIdentifier(std::optional<std::string> identifier) { identifier_ = std::move(identifier); }
  const std::optional<std::string>& apiFramework() const { return apiFramework_; }
  void setApiFramework(std::optional<std::string> framework) {
    apiFramework_ = std::move(framework);
  }

 private:
  std::optional<std::string> identifier_;
  std::optional<std::string> apiFramework_;
};

}  // namespace quorin
