#include "sdk/tracking/QUVLiveSession.h"

#include <string>

#include "platform/LineLog.h"

namespace quorin {
namespace {

constexpr const char* kSessionParameter = ";jsessionid=";
// What the system log shows in place of the service session identifier: the identifier
// admits whoever holds it to the viewer's session, and system logs are widely readable.
constexpr const char* kMaskedSessionId = "****";

std::string hostForUrl(const std::string& host) {
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

}  // namespace

std::optional<platform::Url> QUVLiveSession::streamSource() const {
  const auto onDemandText = onDemandStreamText();
  if (!onDemandText) return source();
  const auto onDemand = platform::Url::parse(*onDemandText);
  if (!onDemand || onDemand->host().empty()) return std::nullopt;

  // The node may be named with a port ("host:8443"); the player must be sent to that port.
  std::string head = onDemand->scheme() + "://" + hostForUrl(onDemand->host());
  if (onDemand->port()) head += ":" + std::to_string(*onDemand->port());
  // The path stays percent-encoded, so that a path holding a space still makes a URL.
  head += onDemand->percentEncodedPath() + kSessionParameter;
  const std::string tail = onDemand->query() ? "?" + *onDemand->query() : std::string();
  const std::string id = sessionId().value_or("");

  platform::LineLog::systemLog().writeLine(head + (id.empty() ? "" : kMaskedSessionId) + tail);
  return platform::Url::parse(head + id + tail);
}

std::optional<platform::Url> QUVLiveSession::pollingUrl() const {
  return serviceUrlWithSession("/csm/vmapanalytics");
}

}  // namespace quorin
