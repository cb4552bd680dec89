/*
 * Keeps the stretches in one fixed array: noting appends an entry, and a lookup yields the index
 * by which carving shrinks, splits or drops one. An end of 0 marks the open stretch.
 */
#include "heap/stretch_log.h"

namespace vellum {

stretch_log the_stretches;

void note_stretch(word start, word old_end) {
    stretch_log& log = the_stretches;
    // With old_end 0 the last entry keeps the end it already has.
    if (log.count > 0 && old_end != 0) {
        log.entries[log.count - 1].end = old_end;
    }
    if (log.count == STRETCH_LOG_CAPACITY) {
        // Nothing here clears the flag, so from the first dropped entry on every lookup answers
        // -1.
        log.overflowed = true;
        for (int i = 1; i < STRETCH_LOG_CAPACITY; ++i) {
            log.entries[i - 1] = log.entries[i];
        }
        --log.count;
    }
    log.entries[log.count++] = stretch{start, 0};
}

#if defined(VELLUM_RETURNS_SPACE)
int stretch_holding(word address, word top_end) {
    const stretch_log& log = the_stretches;
    if (log.overflowed) {
        return -1;
    }
    for (int i = 0; i < log.count; ++i) {
        const stretch& s = log.entries[i];
        if (address >= s.start && address < (s.end != 0 ? s.end : top_end)) {
            return i;
        }
    }
    return -1;
}

bool stretch_log_full() { return the_stretches.count == STRETCH_LOG_CAPACITY; }

void carve_stretch(int i, word lower_end, word upper_start) {
    stretch_log& log = the_stretches;
    stretch& s = log.entries[i];
    if (lower_end != 0 && upper_start != 0) {
        // The stretch that holds the top chunk stays the last entry.
        const int last = log.count - 1;
        // Copied before s.end is overwritten; an end of 0 passes to the upper part, which stays
        // open.
        const stretch upper{upper_start, s.end};
        s.end = lower_end;
        // Splitting entry 0 of A, B, C moves C to slot 3 and puts A's upper part in slot 2.
        if (i != last) {
            log.entries[log.count] = log.entries[last];
            i = last;
        } else {
            i = log.count;
        }
        log.entries[i] = upper;
        ++log.count;
    } else if (lower_end != 0) {
        s.end = lower_end;
    } else if (upper_start != 0) {
        s.start = upper_start;
    } else {
        // Closing the hole shifts later entries down, so indexes above i go stale.
        for (int k = i + 1; k < log.count; ++k) {
            log.entries[k - 1] = log.entries[k];
        }
        --log.count;
    }
}
#endif

}  // namespace vellum
