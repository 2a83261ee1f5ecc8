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

// `line` with every occurrence of the session identifier masked: the suffix's query may
// carry it too ("?jsessionid=ID", "?sid=ID").
std::string maskedSessionId(const std::string& line, const std::string& id) {
  if (id.empty()) return line;
  std::string masked;
  std::size_t from = 0;
  for (std::size_t at = line.find(id); at != std::string::npos; at = line.find(id, from)) {
    masked.append(line, from, at - from).append(kMaskedSessionId);
    from = at + id.size();
  }
  return masked.append(line, from, std::string::npos);
}

}  // namespace

std::optional<platform::Url> QUVLiveSession::streamSource() const {
  const auto onDemandText = onDemandStreamText();
  if (!onDemandText) return source();
  const auto onDemand = platform::Url::parse(*onDemandText);
  if (!onDemand || onDemand->host().empty()) return std::nullopt;

  // The node may be named with a port ("host:8443"); the player must be sent to that port.
  std::string head = onDemand->scheme() + "://" + hostForUrl(onDemand->host());
  if (onDemand->port()) head.append(":").append(std::to_string(*onDemand->port()));
  // The path stays percent-encoded, so that a path holding a space still makes a URL.
  head += onDemand->percentEncodedPath() + kSessionParameter;
  const std::string tail = onDemand->query() ? "?" + *onDemand->query() : std::string();
  const std::string id = sessionId().value_or("");

  const std::string url = head + id + tail;
  platform::LineLog::systemLog().writeLine(maskedSessionId(url, id));
  return platform::Url::parse(url);
}

std::optional<platform::Url> QUVLiveSession::pollingUrl() const {
  return serviceUrlWithSession("/csm/vmapanalytics");
}

}  // namespace quorin
