// A free chunk that spans whole reservations of the break, or all of a
// fallback mapping, gives them back to the system. What stays of the chunk
// on either side becomes free chunks of its own: the part below is closed
// off with a fence pair as an old top chunk is, the part above begins a new
// stretch. The heap's other chunks, and every address it has handed out,
// stay where they are.
#include "heap/give_back.h"

#if defined(VELLUM_RETURNS_SPACE)

#include "heap/stretch_log.h"
#include "vm/break.h"
#include "vm/break_return.h"
#include "vm/pages.h"

namespace vellum {

namespace {

// More fallback mappings than this are never unmapped: the heap keeps them,
// as it keeps every fallback mapping when it does not give space back.
constexpr int FALLBACK_CAPACITY = 4096;

struct fallback_mapping {
    word base;
    word size;
};

fallback_mapping fallbacks[FALLBACK_CAPACITY];
int fallback_count;

bool is_fence(const chunk* c) { return size_of(c) == 4 && chunk_plus(c, 4)->size_word == FENCE_WORD; }

// The fence pair that closes a stretch, at c or behind the 8-byte remnant
// that an old top chunk too small to free leaves before it; null when c is
// neither.
const chunk* closing_fence(const chunk* c) {
    if (is_fence(c)) {
        return c;
    }
    if (size_of(c) == 8 && is_fence(chunk_plus(c, 8))) {
        return chunk_plus(c, 8);
    }
    return nullptr;
}

// Unmaps the fallback mapping [base, end) when the heap made it.
bool release_fallback(heap_state& state, word base, word end) {
    for (int k = 0; k < fallback_count; ++k) {
        if (fallbacks[k].base != base || fallbacks[k].size != end - base) {
            continue;
        }
        if (unmap_pages(base, end - base) != 0) {
            return false;
        }
        state.fallback_bytes -= end - base;
        state.break_bytes -= end - base;
        fallbacks[k] = fallbacks[--fallback_count];
        return true;
    }
    return false;
}

// Free space from q up to end, closed off by a fence pair as an old top
// chunk is; too little of it for a chunk stays behind the fences in use.
void close_off_below(heap_state& state, chunk* q, word end) {
    const word s = (end - address_of(q) - FENCE_ROOM) & ~(CHUNK_ALIGNMENT - 1);
    chunk* fence = chunk_plus(q, s);
    q->size_word = s | PRIOR_IN_USE;
    if (s >= MIN_CHUNK_SIZE) {
        fence->prior_size = s;
        fence->size_word = 4;
        insert_at_head(unsorted_bin(state), q);
    } else {
        fence->size_word = FENCE_WORD;
    }
    chunk_plus(fence, 4)->size_word = FENCE_WORD;
}

// Free space from start up to the chunk at end, as the first chunk of a
// stretch.
void open_above(heap_state& state, word start, word end) {
    chunk* u = chunk_at(start);
    u->size_word = (end - start) | PRIOR_IN_USE;
    chunk_at(end)->prior_size = end - start;
    insert_at_head(unsorted_bin(state), u);
}

// Offers every chunk of bin i that could hold a reservation or fill a whole
// stretch. The pieces that stay go to the unsorted bin's head, which the
// walk of that bin has passed.
void offer_bin(heap_state& state, int i, word count = ~word{0}) {
    chunk* head = bin_at(state, i);
    for (chunk* c = head->forward; c != head && count-- != 0;) {
        chunk* following = c->forward;
        const word size = size_of(c);
        if (size >= GIVE_BACK_STEP || may_fill_stretch(c, size, state.page_size)) {
            give_back_space(state, c, size);
        }
        c = following;
    }
}

}  // namespace

void give_back_from_unsorted(heap_state& state, word count) { offer_bin(state, UNSORTED_BIN, count); }

bool give_back_under_pressure(heap_state& state) {
    const word held = state.break_bytes;
    for (int i = FIRST_LARGE_BIN; i <= LAST_BIN; ++i) {
        offer_bin(state, i);
    }
    offer_bin(state, UNSORTED_BIN);
    give_back_top_stretch(state);
    return state.break_bytes != held;
}

void note_fallback_mapping(word base, word size) {
    if (fallback_count < FALLBACK_CAPACITY) {
        fallbacks[fallback_count++] = fallback_mapping{base, size};
    }
}

word give_back_retain = GIVE_BACK_RETAIN;

void forget_fallback_mappings() { fallback_count = 0; }

void give_back_space(heap_state& state, chunk* q, word size) {
    const int i = stretch_holding(address_of(q), address_of(state.top_chunk) + size_of(state.top_chunk));
    if (i < 0 || stretch_log_full()) {
        return;
    }
    const word c0 = address_of(q);
    const word c1 = c0 + size;
    // Every stretch begins CHUNK_PHASE bytes above a page; one that ends in
    // a fence pair ends on the page after it.
    const word base = c0 - CHUNK_PHASE;
    const bool at_start = c0 == the_stretches.entries[i].start;
    const chunk* fence = closing_fence(chunk_at(c1));
    const bool at_end = fence != nullptr;
    const word space_end = at_end ? round_to_page(address_of(fence) + FENCE_ROOM, state.page_size) : 0;

    // Out of its bin first: its header may be among what goes back.
    unlink_chunk(q);
    if (state.split_remainder == q) {
        state.split_remainder = nullptr;
    }
    if (at_start && at_end && release_fallback(state, base, space_end)) {
        carve_stretch(i, 0, 0);
        return;
    }
    // The part below keeps room for its fences; the part above, when it
    // stays, room for a chunk.
    const word low = at_start ? base : c0 + FENCE_ROOM;
    const word high = at_end ? space_end : c1 - CHUNK_PHASE - MIN_CHUNK_SIZE;
    released_span run{};
    if (!release_break_span(low, high, run)) {
        insert_at_head(unsorted_bin(state), q);
        return;
    }
    state.break_bytes -= run.bytes;
    const bool keeps_lower = run.low > base;
    const bool keeps_upper = !(at_end && run.high == space_end);
    if (keeps_lower) {
        close_off_below(state, q, run.low);
    }
    if (keeps_upper) {
        open_above(state, run.high + CHUNK_PHASE, c1);
    }
    carve_stretch(i, keeps_lower ? run.low : 0, keeps_upper ? run.high + CHUNK_PHASE : 0);
}

bool give_back_top_stretch(heap_state& state) {
    stretch_log& log = the_stretches;
    chunk* top = state.top_chunk;
    if (log.overflowed || log.count < 2 || address_of(top) != log.entries[log.count - 1].start) {
        return false;
    }
    const word base = address_of(top) - CHUNK_PHASE;
    const word end = address_of(top) + size_of(top);
    if (!release_fallback(state, base, end)) {
        const word released = release_newest_down_to(base);
        if (released == 0) {
            return false;
        }
        state.break_bytes -= released;
        if (released != end - base) {
            // The system kept a reservation: the top ends where the break does.
            top->size_word = (move_break(0) - address_of(top)) | PRIOR_IN_USE;
            return true;
        }
    }
    carve_stretch(log.count - 1, 0, 0);
    state.top_chunk = unsorted_bin(state);
    return true;
}

}  // namespace vellum

#endif
