// Random numbers for generated identifiers and cache-busting values, and random UUIDs.
// Thread-safe: each thread draws from its own generator.
#pragma once

#include <cstdint>
#include <string>

namespace quorin::platform {

// Uniform in [0, bound); 0 when bound is 0.
std::uint32_t randomBelow(std::uint32_t bound);
// Uniform in [low, high] (inclusive); low when high < low.
std::int64_t randomInRange(std::int64_t low, std::int64_t high);
// A version-4 UUID in canonical upper-case form, e.g. "1B4E28BA-2FA1-41D2-883F-0016D3CCA427".
std::string randomUuidString();

}  // namespace quorin::platform
