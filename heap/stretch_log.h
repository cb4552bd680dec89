// Where each stretch of break space begins and, once a new top chunk has
// closed it off, where it ends. Every new top chunk that does not continue
// the old one starts a stretch. Only the consistency walk reads the log.
#pragma once

#include "heap/heap_state.h"

namespace vellum {

inline constexpr int STRETCH_LOG_CAPACITY = 4096;

struct stretch {
    word start;
    word end;  // 0 while the stretch holds the top chunk
};

struct stretch_log {
    stretch entries[STRETCH_LOG_CAPACITY];
    int count;
    bool overflowed;  // more stretches than the log holds: the oldest are forgotten
};

extern stretch_log the_stretches;

// Whether entry i is the stretch that holds the top chunk: the last one,
// unless the heap has no top chunk of its own now (the size-0 top of a heap
// that gave its newest stretch back whole).
inline bool stretch_holds_top(const stretch_log& log, int i, const heap_state& state) {
    return i == log.count - 1 && size_of(state.top_chunk) != 0;
}

// A new top chunk begins at start; the stretch of the old top, if any, ends
// at old_end (0 when there was no old top).
void note_stretch(word start, word old_end);

#if defined(VELLUM_RETURNS_SPACE)
// The entry whose stretch holds address, or -1 (also when the log has
// forgotten stretches, so that nothing is given back on a guess). The open
// stretch ends at top_end, the end of the top chunk.
int stretch_holding(word address, word top_end);

// True when the log has no room for one more stretch.
bool stretch_log_full();

// Space in stretch i went back to the system. What stays is the part below
// lower_end (none when lower_end is 0) and the part from upper_start to the
// old end (none when upper_start is 0), which keeps the top chunk if stretch
// i held it. Needs one free entry when both stay.
void carve_stretch(int i, word lower_end, word upper_start);
#endif

}  // namespace vellum
