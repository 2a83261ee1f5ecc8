/*
 * Turns a response body back into plain bytes as it arrives. The constructor picks pass-through,
 * gzip or deflate, decode() runs the pieces through one zlib stream into the sink, and finish()
 * checks that the stream reached its end. Pieces must come in body order, since zlib's state
 * carries over between calls. The first error is kept, and both calls answer false from then on.
 */
#include "platform/HttpContentDecoder.h"

#include <zlib.h>

#include <algorithm>

namespace quorin::platform {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

constexpr std::size_t kOutputPiece = 16 * 1024;

}  // namespace

struct HttpContentDecoder::Inflater {
  z_stream stream{};
  bool ready = false;
  // "deflate" is meant to be zlib-wrapped, but servers send raw deflate too: the first bytes
  // decide, as browsers do.
  bool deflate = false;
  bool decided = false;
  ~Inflater() {
    // inflateEnd may only follow a successful inflateInit2, which `ready` records.
    if (ready) inflateEnd(&stream);
  }
};

HttpContentDecoder::HttpContentDecoder(std::optional<std::string_view> contentEncoding) {
  const std::string_view encoding = trimmed(contentEncoding.value_or(""));
  if (encoding.empty() || equalsIgnoringCase(encoding, "identity")) {
    passThrough_ = true;
    return;
  }
  inflater_ = std::make_unique<Inflater>();
  if (equalsIgnoringCase(encoding, "gzip") || equalsIgnoringCase(encoding, "x-gzip")) {
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer, so no look at the
    // first bytes is needed.
    inflater_->ready = inflateInit2(&inflater_->stream, 16 + MAX_WBITS) == Z_OK;
    inflater_->decided = true;
  } else if (equalsIgnoringCase(encoding, "deflate")) {
    inflater_->deflate = true;
  } else {
    // Only noted here, so an empty body with an unknown encoding still passes finish().
    unsupported_ = "unsupported encoding \"" + std::string(encoding) + "\"";
  }
}

HttpContentDecoder::~HttpContentDecoder() = default;

bool HttpContentDecoder::fail(std::string why) {
  if (error_.empty()) error_ = "cannot decode content: " + std::move(why);
  return false;
}

bool HttpContentDecoder::decode(std::string_view piece, const Sink& sink) {
  if (!error_.empty()) return false;
  if (passThrough_) return piece.empty() || sink(piece);
  if (piece.empty()) return true;
  if (!unsupported_.empty()) return fail(unsupported_);
  sawInput_ = true;
  if (ended_) return fail("bytes follow the end of the compressed stream");
  Inflater& z = *inflater_;
  if (!z.decided) {
    // A zlib header: CMF with method 8 and a header checksum divisible by 31.
    const auto cmf = static_cast<unsigned char>(piece[0]);
    // For example 0x78 0x9c: the low four bits of 0x78 are 8 and 0x789c is 30876 = 31 * 996, so it
    // is zlib-wrapped. A lone first byte is judged by its method bits only.
    const bool zlibWrapped =
        piece.size() < 2
            ? (cmf & 0x0f) == 8
            : (cmf & 0x0f) == 8 && ((cmf << 8) | static_cast<unsigned char>(piece[1])) % 31 == 0;
    // Negative window bits select raw deflate, without header or checksum.
    z.ready = inflateInit2(&z.stream, zlibWrapped ? MAX_WBITS : -MAX_WBITS) == Z_OK;
    z.decided = true;
  }
  if (!z.ready) return fail("zlib could not start");
  z.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
  z.stream.avail_in = static_cast<uInt>(piece.size());
  char out[kOutputPiece];
  for (;;) {
    z.stream.next_out = reinterpret_cast<Bytef*>(out);
    z.stream.avail_out = static_cast<uInt>(kOutputPiece);
    const int result = inflate(&z.stream, Z_NO_FLUSH);
    const std::size_t produced = kOutputPiece - z.stream.avail_out;
    // A sink that stops leaves error() empty, which tells its refusal from corrupt data.
    if (produced > 0 && !sink(std::string_view(out, produced))) return false;
    if (result == Z_STREAM_END) {
      ended_ = true;
      if (z.stream.avail_in > 0) return fail("bytes follow the end of the compressed stream");
      return true;
    }
    // Z_BUF_ERROR only means no progress was possible, as when the previous round filled `out`
    // exactly and nothing was left.
    if (result != Z_OK && result != Z_BUF_ERROR) {
      return fail(z.stream.msg != nullptr ? z.stream.msg : "corrupt compressed data");
    }
    // A full buffer may hide more output, so another round runs even with all input taken.
    if (z.stream.avail_out != 0) break;  // all input taken, no output pending
  }
  return true;
}

bool HttpContentDecoder::finish() {
  if (!error_.empty()) return false;
  if (passThrough_ || ended_) return true;
  // An empty body carries no stream at all; anything else must have reached its end.
  if (!sawInput_) return true;
  return fail("the compressed stream ends before its end marker and trailer");
}

}  // namespace quorin::platform
