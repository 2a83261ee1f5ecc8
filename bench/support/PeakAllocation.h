// Measures the peak of heap bytes held during a piece of work: every malloc-family call of the
// process (operator new and C libraries such as expat included) is counted while a
// measurement runs. The counting allocator replaces malloc in every benchmark executable;
// outside a measurement it only forwards to the C library.
// Thread rules: one measurement at a time, started and ended on one thread; allocations of
// other threads during it are counted too.
#pragma once

#include <cstddef>
#include <functional>

namespace quorin::bench {

// Runs `work` and answers the highest number of bytes it held at once beyond what was held
// when it began (blocks counted at their usable size). Blocks freed during the work that were
// allocated before it lower the count, as they lower the process's heap.
std::size_t peakBytesAllocated(const std::function<void()>& work);

}  // namespace quorin::bench
