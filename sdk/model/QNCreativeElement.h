// What a non-linear creative hands the host to display: its text resource, or the bytes
// downloaded for it. Byte buffers are shared and never change once made, so a reader on any
// thread may keep one while the creative stores a newer download.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quorin {

using QNBytes = std::vector<std::uint8_t>;
// Absent when empty (null).
using QNSharedBytes = std::shared_ptr<const QNBytes>;

// std::monostate when the creative has no element of its kind (no text, nothing downloaded);
// a QNSharedBytes alternative is never null.
using QNCreativeElement = std::variant<std::monostate, std::string, QNSharedBytes>;

}  // namespace quorin
