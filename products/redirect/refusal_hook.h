// The report at a refusal that VELLUM_REPORT asks for, from the redirect's
// allocation functions: a request that both the heap and the runtime refused
// a program (not the runtime's own calls inside an original). Only on the
// failure paths; the thread's last error is kept.
#pragma once

#include <cstdint>

namespace vellum::redirect {

// request: the bytes asked for, the full product of calloc's arguments when
// it overflows a word.
[[gnu::cold, gnu::noinline]] void report_refusal(std::uint64_t request);

// block as the runtime answered a request of the program's; a null one is
// reported.
inline void* answered(void* block, std::uint64_t request) {
    if (block == nullptr) [[unlikely]] {
        report_refusal(request);
    }
    return block;
}

}  // namespace vellum::redirect
