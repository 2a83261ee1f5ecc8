/*
 * Runs HttpContentDecoder over plain and compressed bodies, cut into pieces of several sizes, and
 * checks the decoded text and whether the body is accepted. decode hands output to a sink and
 * fails when the sink returns false. finish comes last and judges whether the stream was complete,
 * so a truncated body can fail there after every decode call has succeeded.
 */
#include "platform/HttpContentDecoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/loopback/LoopbackServer.h"

namespace quorin::platform {
namespace {

// windowBits 15: zlib-wrapped deflate; -15: raw deflate.
std::string deflated(const std::string& text, int windowBits) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives room for the worst case, so one call with Z_FINISH completes the stream.
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

struct Decoded {
  bool ok;
  std::string text;
};

// Feeds `body` in pieces of `piece` bytes, as a slow server would send it.
Decoded decodeInPieces(std::optional<std::string_view> encoding, const std::string& body,
                       std::size_t piece) {
  HttpContentDecoder decoder(encoding);
  Decoded result{true, {}};
  // An empty body never reaches decode, so finish alone decides about it; the "empty gzip body"
  // case expects it to be accepted.
  for (std::size_t at = 0; at < body.size() && result.ok; at += piece) {
    result.ok = decoder.decode(std::string_view(body).substr(at, piece), [&](std::string_view d) {
      result.text.append(d);
      return true;
    });
  }
  if (result.ok) result.ok = decoder.finish();
  if (!result.ok) {
    EXPECT_NE(decoder.error().find("cannot decode content"), std::string::npos);
  }
  return result;
}

TEST(HttpContentDecoderTest, DecodesWholeStreamsAndRefusesAnyThatDoNotEndWithTheBody) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "piece " + std::to_string(i) + "\n";
  const std::string gzip = tools::LoopbackServer::gzip(text);
  struct Case {
    const char* name;
    std::optional<std::string_view> encoding;
    std::string body;
    bool ok;
  };
  // A gzip stream ends with eight bytes of checksum and length. Without them all of the text can
  // still come out, and yet the body must be refused.
  const std::vector<Case> cases{
      {"no encoding", std::nullopt, text, true},
      {"identity", "identity", text, true},
      {"gzip", "gzip", gzip, true},
      {"x-gzip in capitals", " X-GZIP ", gzip, true},
      {"zlib-wrapped deflate", "deflate", deflated(text, 15), true},
      {"raw deflate", "deflate", deflated(text, -15), true},
      {"empty gzip body", "gzip", "", true},
      {"gzip cut in half", "gzip", gzip.substr(0, gzip.size() / 2), false},
      {"gzip without its trailer", "gzip", gzip.substr(0, gzip.size() - 8), false},
      {"gzip with bytes after its end", "gzip", gzip + "x", false},
      {"plain text sent as gzip", "gzip", text, false},
      {"an encoding nobody here undoes", "br", text, false},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      // The text is 31890 bytes long, so the cases that send it uncompressed skip the one-byte
      // run.
      if (piece == 1 && c.body.size() > 20000) continue;  // byte by byte only for small ones
      const Decoded decoded = decodeInPieces(c.encoding, c.body, piece);
      EXPECT_EQ(decoded.ok, c.ok);
      if (c.ok) {
        EXPECT_EQ(decoded.text, c.body.empty() ? "" : text);
      }
    }
  }
}

TEST(HttpContentDecoderTest, ABombReachesTheSinkInSmallPiecesAndStopsWhenTheSinkSaysSo) {
  // 8 MiB of zeros, eight times what the sink below takes.
  const std::string bomb = tools::LoopbackServer::gzip(std::string(8 * 1024 * 1024, '\0'));
  HttpContentDecoder decoder("gzip");
  std::size_t largest = 0;
  std::size_t total = 0;
  const bool ok = decoder.decode(bomb, [&](std::string_view d) {
    largest = std::max(largest, d.size());
    total += d.size();
    return total < 1024 * 1024;
  });
  EXPECT_FALSE(ok);
  EXPECT_LE(largest, 16u * 1024u);
  // The last piece arrives while the total is still below 1 MiB, so it overshoots by less than one
  // piece of 16 KiB.
  EXPECT_LT(total, 1024u * 1024u + 16u * 1024u);
}

}  // namespace
}  // namespace quorin::platform
