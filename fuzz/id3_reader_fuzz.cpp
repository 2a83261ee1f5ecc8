// Arbitrary bytes through the host player's ID3 reader: once as an MPEG-TS segment, once as
// a tag on its own (as at the head of packed audio). Every frame is decoded in each of the
// three layouts. The reader's promises are checked, and a broken one traps.
#include <cstddef>
#include <cstdint>
#include <span>

#include "hostplayer/MpegTsId3Reader.h"

namespace {

void decodeAll(const kivo::Id3Tag& tag, std::size_t inputSize) {
  for (const auto& frame : tag.frames) {
    if (frame.id.size() != 4) __builtin_trap();
    if (frame.data.size() > inputSize) __builtin_trap();
    const auto text = frame.text();
    const auto user = frame.userText();
    const auto priv = frame.privateData();
    // No encoding more than doubles in UTF-8 (Latin-1 at worst).
    if (text && text->size() > 2 * frame.data.size()) __builtin_trap();
    if (user && user->description.size() + user->value.size() > 2 * frame.data.size())
      __builtin_trap();
    if (priv && priv->data.size() >= frame.data.size()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);

  const auto result = kivo::MpegTsId3Reader::read(input);
  if (result.fault && result.fault->offset > size) __builtin_trap();
  if (result.fault && result.fault->message.empty()) __builtin_trap();
  for (const auto& tag : result.tags) {
    if (tag.majorVersion != 3 && tag.majorVersion != 4) __builtin_trap();
    if (tag.pts && *tag.pts >= (std::uint64_t(1) << 33)) __builtin_trap();
    decodeAll(tag, size);
  }

  const auto parsed = kivo::Id3Tag::parse(input);
  if (parsed.tag.has_value() == !parsed.error.empty()) __builtin_trap();
  if (parsed.tag) {
    if (parsed.size > size || parsed.size < 10) __builtin_trap();
    decodeAll(*parsed.tag, size);
  }
  return 0;
}
