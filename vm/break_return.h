// Giving break space back from inside the heap: whole reservations that hold
// nothing but free space go back to the system, wherever they lie below the
// newest one. Only the heaps built with VELLUM_RETURNS_SPACE do this.
#pragma once

#include <cstdint>

namespace vellum {

// The run of reservations given back: [low, high) of break space.
struct released_span {
    std::uint32_t low;
    std::uint32_t high;
    std::uint32_t bytes;  // break space among them (their used parts)
};

// Releases every reservation other than the newest whose base is at least
// low and whose break space ends at most at high. The caller's span is free
// heap space inside one stretch, so the reservations found are back to back.
// Returns false when nothing was released; a reservation the system keeps
// ends the run below it.
bool release_break_span(std::uint32_t low, std::uint32_t high, released_span& out);

// Releases the newest reservations down to and including the one that
// begins at base: the break space of the stretch that holds the top chunk,
// all of it free. An empty record then stands in as the newest, so that the
// break's next growth reserves afresh instead of running on from an older
// range. Returns the break space released; when the system keeps a
// reservation, the ones below it stay and the break ends at its end. 0, with
// nothing released, when the newest reservations do not run down to base.
std::uint32_t release_newest_down_to(std::uint32_t base);

}  // namespace vellum
