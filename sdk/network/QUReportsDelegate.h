// Hooks for whoever wants to hear how tracking reports fared. Called on the HTTP client's
// delivery threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/Error.h"
#include "sdk/model/QUReport.h"

namespace quorin {

class QUReportsDelegate {
 public:
  virtual ~QUReportsDelegate() = default;
  // Seconds each report request may take.
  virtual std::int64_t timeout() const = 0;
  // The request completed with a status from 200 to 299.
  virtual void reportDidSendSuccessfully(const std::shared_ptr<QUReport>& report) = 0;
  // The request failed (`error` is the transport error) or completed with another status
  // (`error` absent).
  virtual void reportDidFailWithError(const std::shared_ptr<QUReport>& report,
                                      const std::optional<platform::Error>& error) = 0;
};

}  // namespace quorin
