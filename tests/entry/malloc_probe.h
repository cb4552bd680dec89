// The C runtime's malloc and free as the runtime-heap service sees them: the
// test program is linked with --wrap=malloc and --wrap=free, so every call
// from the library (and the test) passes through here. While armed, calls
// are counted and malloc can be made to refuse.
#pragma once

#include <cstddef>

namespace vellum::test {

struct malloc_probe {
    bool armed;
    unsigned malloc_calls;
    unsigned free_calls;
    std::size_t last_size;  // size of the last malloc while armed
    bool sizes_differ;      // some armed malloc asked for another size
    void* last_result;      // what the last armed malloc returned
    void* last_freed;
    unsigned refusals_left;  // armed mallocs still to refuse; REFUSE_ALWAYS: all
};

inline constexpr unsigned REFUSE_ALWAYS = ~0u;

extern malloc_probe probe;

// Arms the probe with a fresh count; refusals says how many mallocs refuse.
void arm_probe(unsigned refusals);
void disarm_probe();

}  // namespace vellum::test
