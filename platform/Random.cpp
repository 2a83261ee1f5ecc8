/*
 * Draws numbers and UUIDs from a 64-bit Mersenne Twister kept per thread, seeded from the random
 * device on that thread's first use, so no lock is needed.
 */
#include "platform/Random.h"

#include <cstdio>
#include <random>

namespace quorin::platform {
namespace {

std::mt19937_64& generator() {
  thread_local std::mt19937_64 engine{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  return engine;
}

}  // namespace

std::uint32_t randomBelow(std::uint32_t bound) {
  // Without this, bound - 1 would wrap to 4294967295 and the draw would cover the full range.
  if (bound == 0) return 0;
  return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(generator());
}

std::int64_t randomInRange(std::int64_t low, std::int64_t high) {
  if (high < low) return low;
  return std::uniform_int_distribution<std::int64_t>(low, high)(generator());
}

std::string randomUuidString() {
  std::uint64_t high = generator()();
  std::uint64_t low = generator()();
  high = (high & ~0xF000ULL) | 0x4000ULL;            // version 4
  // Sets the top two bits to 10, so the fourth group starts with 8, 9, A or B.
  low = (low & ~(0xC0ULL << 56)) | (0x80ULL << 56);  // RFC 4122 variant
  char text[37];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(high >> 32),
                static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                static_cast<unsigned>(low >> 48),
                static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
  return text;
}

}  // namespace quorin::platform
