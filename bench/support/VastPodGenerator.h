// Builds VAST 3 documents of an in-line pod of adverts, the same bytes on every call and every
// machine, so that benchmarks of the readers measure documents of known size and shape.
// Pure function; may be called from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace quorin::bench {

// A pod of `adverts` linear adverts. Each has two impressions, twelve tracking events, three
// click URLs (a click-through and two click trackers), six media files, two icons with their
// click and view trackers, an error URL, pricing, creative extensions and extensions; about
// 14.6 KB each. The URLs of every second advert (the first, third, ...) are written inside
// CDATA sections, as many ad servers do; those of the others stand as plain text with their
// "&" escaped.
std::string generatedVastPod(std::size_t adverts);

}  // namespace quorin::bench
