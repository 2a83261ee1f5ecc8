// An exception with a name and an optional reason, raised where the SDK's design raises one
// and caught at the boundary of the operation that turns it into an error value.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace quorin::platform {

class NamedException : public std::exception {
 public:
  NamedException(std::string name, std::optional<std::string> reason)
      : name_(std::move(name)), reason_(std::move(reason)) {}
  const std::string& name() const { return name_; }
  const std::optional<std::string>& reason() const { return reason_; }
  const char* what() const noexcept override { return reason_ ? reason_->c_str() : name_.c_str(); }

 private:
  std::string name_;
  std::optional<std::string> reason_;
};

}  // namespace quorin::platform
