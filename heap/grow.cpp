// grow_heap: the heap's only source of fresh memory. It drains pending fast
// chunks and retries, gives large requests a mapping of their own, grows the
// break (or maps a fallback block when the break cannot grow), joins new
// space to the old top chunk or fences the old top off, and carves.
#include <cerrno>

#include "heap/give_back.h"
#include "heap/heap.h"
#include "heap/stretch_log.h"
#include "platform/platform.h"
#include "vm/break.h"
#include "vm/pages.h"

namespace vellum {

namespace {

void* fail_out_of_memory() {
    platform::set_errno(ENOMEM);
    return nullptr;
}

// A chunk in a mapping of its own, or null when none could be made.
void* map_own_chunk(word nb, heap_state& state) {
    const word msize = round_to_page(nb + REQUEST_PADDING, state.page_size);
    if (msize <= nb) {
        return nullptr;
    }
    const word m = map_pages(msize);
    if (m == FAILED_ADDRESS) {
        return nullptr;
    }
    const word offset = chunk_start_gap(m);
    chunk* c = chunk_at(m + offset);
    c->prior_size = offset;
    c->size_word = (msize - offset) | IS_MAPPED;

    state.map_count += 1;
    if (state.map_count > state.map_count_peak) {
        state.map_count_peak = state.map_count;
    }
    state.mapped_bytes += msize;
    note_peak(state.mapped_bytes, state.mapped_bytes_peak);
    note_peak(state.mapped_bytes + state.break_bytes, state.total_bytes_peak);
    return user_pointer(c);
}

// Shrinks an old top chunk that new space does not continue, writes the two
// fence chunks behind it and releases what is left, without trimming.
void close_off_old_top(chunk* old_top, word old_size, heap_state& state) {
    const word s = (old_size - FENCE_ROOM) & ~(CHUNK_ALIGNMENT - 1);
    old_top->size_word = s | PRIOR_IN_USE;
    chunk_plus(old_top, s + 4)->prior_size = FENCE_WORD;
    chunk_plus(old_top, s + 8)->prior_size = FENCE_WORD;
    if (s >= MIN_CHUNK_SIZE) {
        const word saved = state.trim_threshold;
        state.trim_threshold = TRIM_SUPPRESSED;
        heap_release(user_pointer(old_top));
        state.trim_threshold = saved;
    }
}

// The space that a growth obtained, and where it came from.
struct new_space {
    word start;
    word end;
    word size;
    bool from_break;
};

// Asks the break for the missing amount, then a fallback mapping. Returns
// false when neither gave anything.
bool obtain_space(word nb, word old_size, heap_state& state, new_space& space) {
    const bool contiguous = state.break_flags & BREAK_CONTIGUOUS;
    word size = state.top_padding + nb + MIN_CHUNK_SIZE;
    if (contiguous) {
        size -= old_size;
    }
    size = round_to_page(size, state.page_size);
    space = new_space{FAILED_ADDRESS, FAILED_ADDRESS, size, true};
    if (static_cast<std::int32_t>(size) > 0) {
        space.start = move_break(static_cast<std::int32_t>(size));
    }
    if (space.start != FAILED_ADDRESS) {
        return true;
    }

    if (contiguous) {
        size = round_to_page(size + old_size, state.page_size);
    }
    if (size < FALLBACK_MAP_SIZE) {
        size = FALLBACK_MAP_SIZE;
    }
    if (size <= nb) {
        return false;
    }
    const word start = map_pages(size);
    if (start == FAILED_ADDRESS) {
        return false;
    }
    state.break_flags &= ~BREAK_CONTIGUOUS;
    state.fallback_bytes += size;
#if defined(VELLUM_RETURNS_SPACE)
    note_fallback_mapping(start, size);
#endif
    space = new_space{start, start + size, size, false};
    return true;
}

// Makes space that does not continue the old top the new top chunk. While
// the break is taken to be contiguous, a second break request aligns the
// front, asks again for the old top's bytes and ends the break on a page.
void install_new_top(chunk* old_top, word old_size, new_space& space, heap_state& state) {
    const word old_end = address_of(old_top) + old_size;
    word aligned_start = space.start;
    word correction = 0;
    word end = space.end;
#if defined(VELLUM_RETURNS_SPACE)
    // This break jumps only to reservations of its own, placed anywhere:
    // space that does not continue the old top never has someone else's
    // bytes in between to step over, and the gap is no break space.
    state.break_flags &= ~BREAK_CONTIGUOUS;
#endif

    if ((state.break_flags & BREAK_CONTIGUOUS) && old_size != 0 && space.start < old_end) {
        state.break_flags &= ~BREAK_CONTIGUOUS;
    }
    if (state.break_flags & BREAK_CONTIGUOUS) {
        if (old_size != 0) {
            state.break_bytes += space.start - old_end;
        }
        correction = chunk_start_gap(space.start);
        aligned_start = space.start + correction;
        correction += old_size;
        const word e = space.start + space.size + correction;
        correction += round_to_page(e, state.page_size) - e;
        end = move_break(static_cast<std::int32_t>(correction));
        if (end == FAILED_ADDRESS) {
            correction = 0;
            end = move_break(0);
        } else if (end != space.start + space.size) {
            end = space.start + space.size;
            correction = 0;
            state.break_flags &= ~BREAK_CONTIGUOUS;
        }
    } else {
        // Other space begins on a page, where only the chunks of a 16-aligned
        // heap need a gap in front.
        aligned_start = space.start + CHUNK_PHASE;
        if (end == FAILED_ADDRESS) {
            end = move_break(0);
            state.break_bytes += end - space.start - space.size;
        }
    }
    if (end == FAILED_ADDRESS) {
        return;
    }

    chunk* top = chunk_at(aligned_start);
    state.top_chunk = top;
    top->size_word = (end - aligned_start + correction) | PRIOR_IN_USE;
    state.top_break_floor = space.from_break ? aligned_start : end + correction;
    state.break_bytes += correction;
    note_stretch(aligned_start, old_size != 0 ? address_of(old_top) + old_size : 0);
    if (old_size != 0) {
        close_off_old_top(old_top, old_size, state);
    }
}

}  // namespace

void* grow_heap(word nb, heap_state& state) {
    if (state.fast_limit & FAST_PENDING) {
        consolidate_fast_chunks(state);
        return heap_allocate(nb - 7);
    }
    if (nb >= state.map_threshold && state.map_count < state.map_count_max) {
        if (void* p = map_own_chunk(nb, state)) {
            return p;
        }
#if defined(VELLUM_RETURNS_SPACE)
        // No room for it: free space the heap still holds may stand in the way.
        if (give_back_under_pressure(state)) {
            if (void* p = map_own_chunk(nb, state)) {
                return p;
            }
        }
#endif
    }

    chunk* old_top = state.top_chunk;
    const word old_size = size_of(old_top);
    const word old_end = address_of(old_top) + old_size;
    new_space space{};
    if (!obtain_space(nb, old_size, state, space)) {
#if defined(VELLUM_RETURNS_SPACE)
        // No room anywhere: what the heap kept for reuse may make some.
        if (give_back_under_pressure(state)) {
            return grow_heap(nb, state);
        }
#endif
        return fail_out_of_memory();
    }

    state.break_bytes += space.size;
    if (space.start == old_end && space.end == FAILED_ADDRESS) {
        old_top->size_word = (old_size + space.size) | PRIOR_IN_USE;
    } else {
        install_new_top(old_top, old_size, space, state);
    }
    note_peak(state.break_bytes, state.break_bytes_peak);
    note_peak(state.break_bytes + state.mapped_bytes, state.total_bytes_peak);

    chunk* top = state.top_chunk;
    const word tsize = size_of(top);
    if (tsize < nb + MIN_CHUNK_SIZE) {
        return fail_out_of_memory();
    }
    state.top_chunk = chunk_plus(top, nb);
    top->size_word = nb | PRIOR_IN_USE;
    state.top_chunk->size_word = (tsize - nb) | PRIOR_IN_USE;
    return user_pointer(top);
}

}  // namespace vellum
