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

// A new top chunk begins at start; the stretch of the old top, if any, ends
// at old_end.
void note_stretch(word start, word old_end);

}  // namespace vellum
