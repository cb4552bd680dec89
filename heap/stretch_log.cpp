/*
 * Records stretches of break space oldest first, the newest left open with end 0.
 */
#include "heap/stretch_log.h"

namespace vellum {

stretch_log the_stretches;

void note_stretch(word start, word old_end) {
    stretch_log& log = the_stretches;
    if (log.count > 0) {
        log.entries[log.count - 1].end = old_end;
    }
    if (log.count == STRETCH_LOG_CAPACITY) {
        log.overflowed = true;
        // A full log shifts down by one, dropping its oldest entry.
        for (int i = 1; i < STRETCH_LOG_CAPACITY; ++i) {
            log.entries[i - 1] = log.entries[i];
        }
        --log.count;
    }
    log.entries[log.count++] = stretch{start, 0};
}

}  // namespace vellum
