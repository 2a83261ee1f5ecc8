// An industry icon of a linear creative, with its click and view tracking reports.
//
// Thread-safety: none of its own. Filled by the VAST reader on its parsing thread before the
// advert is handed over; only read afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/model/QNIndustryIcon.h"
#include "sdk/model/QUReport.h"

namespace quorin {

class QUIcon : public QNIndustryIcon {
 public:
  QUIcon() = default;

  std::int64_t identifier() const { return identifier_; }
  void setIdentifier(std::int64_t identifier) { identifier_ = identifier; }
  const std::optional<std::string>& program() const { return program_; }
  void setProgram(std::optional<std::string> program) { program_ = std::move(program); }
  std::int64_t width() const { return width_; }
  void setWidth(std::int64_t width) { width_ = width; }
  std::int64_t height() const { return height_; }
  void setHeight(std::int64_t height) { height_ = height; }
  const std::optional<std::string>& xPosition() const { return xPosition_; }
  void setXPosition(std::optional<std::string> x) { xPosition_ = std::move(x); }
  const std::optional<std::string>& yPosition() const { return yPosition_; }
  void setYPosition(std::optional<std::string> y) { yPosition_ = std::move(y); }
  const std::optional<std::string>& offset() const { return offset_; }
  void setOffset(std::optional<std::string> offset) { offset_ = std::move(offset); }
  const std::optional<std::string>& duration() const { return duration_; }
  void setDuration(std::optional<std::string> duration) { duration_ = std::move(duration); }
  const std::optional<std::string>& apiFramework() const { return apiFramework_; }
  void setApiFramework(std::optional<std::string> framework) {
    apiFramework_ = std::move(framework);
  }
  const std::optional<std::string>& clickThroughUrl() const { return clickThroughUrl_; }
  void setClickThroughUrl(std::optional<std::string> url) { clickThroughUrl_ = std::move(url); }
  // Reports of type QNEIconClickTrackingEvent / QNEIconViewTrackingEvent, in document order.
  std::vector<std::shared_ptr<QUReport>>& clickTrackingUrls() { return clickTrackingUrls_; }
  const std::vector<std::shared_ptr<QUReport>>& clickTrackingUrls() const {
    return clickTrackingUrls_;
  }
  std::vector<std::shared_ptr<QUReport>>& viewTrackingUrls() { return viewTrackingUrls_; }
  const std::vector<std::shared_ptr<QUReport>>& viewTrackingUrls() const {
    return viewTrackingUrls_;
  }
  const std::optional<std::string>& source() const { return source_; }
  void setSource(std::optional<std::string> source) { source_ = std::move(source); }
  const std::optional<std::string>& stringData() const { return stringData_; }
  void setStringData(std::optional<std::string> data) { stringData_ = std::move(data); }

  // QNIndustryIcon
  std::int64_t iconIdentifier() const override { return identifier_; }
  std::optional<std::string> iconProgram() const override { return program_; }
  std::int64_t iconWidth() const override { return width_; }
  std::int64_t iconHeight() const override { return height_; }
  std::optional<std::string> iconXPosition() const override { return xPosition_; }
  std::optional<std::string> iconYPosition() const override { return yPosition_; }
  std::optional<std::string> iconOffset() const override { return offset_; }
  std::optional<std::string> iconDuration() const override { return duration_; }
  std::optional<std::string> iconApiFramework() const override { return apiFramework_; }
  std::optional<std::string> iconClickThroughUrl() const override { return clickThroughUrl_; }
  std::optional<std::string> iconSource() const override { return source_; }
  std::optional<std::string> iconStringData() const override { return stringData_; }

 private:
  std::int64_t identifier_ = 0;
  std::optional<std::string> program_;
  std::int64_t width_ = 0;
  std::int64_t height_ = 0;
  std::optional<std::string> xPosition_;
  std::optional<std::string> yPosition_;
  std::optional<std::string> offset_;
  std::optional<std::string> duration_;
  std::optional<std::string> apiFramework_;
  std::optional<std::string> clickThroughUrl_;
  std::vector<std::shared_ptr<QUReport>> clickTrackingUrls_;
  std::vector<std::shared_ptr<QUReport>> viewTrackingUrls_;
  std::optional<std::string> source_;
  std::optional<std::string> stringData_;
};

}  // namespace quorin
