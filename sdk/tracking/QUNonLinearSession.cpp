#include "sdk/tracking/QUNonLinearSession.h"

namespace quorin {

std::optional<std::string> QUNonLinearSession::onDemandStreamText() const {
  Guard guard(lock_);
  const auto node = hostnode();
  const auto from = source();
  if (!node || !from) return std::nullopt;
  return from->scheme() + "://" + *node + suffix_.value_or("");
}

std::optional<platform::Url> QUNonLinearSession::streamSource() const {
  const auto text = onDemandStreamText();
  return text ? platform::Url::parse(*text) : source();
}

double QUNonLinearSession::duration() const { Guard g(lock_); return duration_; }
void QUNonLinearSession::setDuration(double seconds) { Guard g(lock_); duration_ = seconds; }
double QUNonLinearSession::start() const { Guard g(lock_); return start_; }
void QUNonLinearSession::setStart(double seconds) { Guard g(lock_); start_ = seconds; }
std::optional<std::string> QUNonLinearSession::suffix() const { Guard g(lock_); return suffix_; }
void QUNonLinearSession::setSuffix(std::optional<std::string> suffix) { Guard g(lock_); suffix_ = std::move(suffix); }
std::shared_ptr<QUAdBreak> QUNonLinearSession::currentAdBreak() const { Guard g(lock_); return currentAdBreak_.lock(); }
void QUNonLinearSession::setCurrentAdBreak(const std::shared_ptr<QUAdBreak>& adBreak) {
  Guard g(lock_);
  currentAdBreak_ = adBreak;
}

}  // namespace quorin
