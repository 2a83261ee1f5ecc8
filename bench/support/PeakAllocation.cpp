#include "bench/support/PeakAllocation.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

// glibc's own entry points, which the counting functions below forward to.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<bool> measuring{false};
std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> peak{0};

void added(void* block) {
  if (block == nullptr || !measuring.load(std::memory_order_relaxed)) return;
  const auto now = held.fetch_add(static_cast<std::int64_t>(malloc_usable_size(block)),
                                  std::memory_order_relaxed) +
                   static_cast<std::int64_t>(malloc_usable_size(block));
  auto highest = peak.load(std::memory_order_relaxed);
  while (now > highest && !peak.compare_exchange_weak(highest, now, std::memory_order_relaxed)) {
  }
}

void removed(void* block) {
  if (block == nullptr || !measuring.load(std::memory_order_relaxed)) return;
  held.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
}

}  // namespace

// Every allocation of the process passes through these; they only count while measuring.
extern "C" {

void* malloc(std::size_t size) {
  void* block = __libc_malloc(size);
  added(block);
  return block;
}

void* calloc(std::size_t count, std::size_t size) {
  void* block = __libc_calloc(count, size);
  added(block);
  return block;
}

void* realloc(void* block, std::size_t size) {
  removed(block);
  void* moved = __libc_realloc(block, size);
  // A failed realloc keeps the old block.
  added(moved != nullptr || size == 0 ? moved : block);
  return moved;
}

void free(void* block) {
  removed(block);
  __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size) {
  void* block = __libc_memalign(alignment, size);
  added(block);
  return block;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
  void* block = memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *result = block;
  return 0;
}

}  // extern "C"

namespace quorin::bench {

std::size_t peakBytesAllocated(const std::function<void()>& work) {
  held.store(0);
  peak.store(0);
  measuring.store(true);
  work();
  measuring.store(false);
  return static_cast<std::size_t>(peak.load());
}

}  // namespace quorin::bench
