// The report at a refusal that VELLUM_REPORT asks for, from the preload
// library's allocation functions: called only on their failure paths, with
// the heap lock left, it keeps errno as it found it.
#pragma once

#include <cstdint>

namespace vellum::preload {

// request: the bytes asked for, the full product of calloc's and
// reallocarray's arguments when it overflows a word.
[[gnu::cold, gnu::noinline]] void report_refusal(std::uint64_t request);

}  // namespace vellum::preload
