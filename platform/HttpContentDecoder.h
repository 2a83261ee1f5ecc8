// Undoes a response's content encoding ("gzip", "x-gzip", "deflate" or none) piece by piece,
// internal to the HTTP client. Unlike curl's own decoding it insists that the compressed
// stream ends exactly where the body ends: a body cut short, missing its trailer or followed by
// more bytes is an error, never a shorter body.
//
// One instance per response body, used by one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::platform {

class HttpContentDecoder {
 public:
  // The encodings offered to servers in "Accept-Encoding": exactly those decoded here.
  static constexpr const char* kAcceptedEncodings = "gzip, deflate";

  // A decoder for a body sent with this "Content-Encoding" (absent or "identity": passes the
  // bytes through). An encoding it cannot undo fails at the first piece.
  explicit HttpContentDecoder(std::optional<std::string_view> contentEncoding);
  ~HttpContentDecoder();
  HttpContentDecoder(const HttpContentDecoder&) = delete;
  HttpContentDecoder& operator=(const HttpContentDecoder&) = delete;

  // Receives the decoded bytes in pieces of at most 16 KiB, so that a small compressed piece
  // never grows into a large buffer; answers false to stop decoding.
  using Sink = std::function<bool(std::string_view decoded)>;

  // Decodes the next piece of the body into `sink`; false once the body cannot be decoded
  // (see error()) or the sink stopped.
  bool decode(std::string_view piece, const Sink& sink);
  // After the last piece: false when the compressed stream did not end with the body.
  bool finish();
  // Why decoding failed; empty while it has not.
  const std::string& error() const { return error_; }

 private:
  struct Inflater;
  bool fail(std::string why);

  std::unique_ptr<Inflater> inflater_;
  bool passThrough_ = false;
  bool ended_ = false;
  bool sawInput_ = false;
  std::string unsupported_;
  std::string error_;
};

}  // namespace quorin::platform
