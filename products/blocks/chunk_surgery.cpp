#include "products/blocks/chunk_surgery.h"

#include "heap/heap.h"
#include "heap/resize_room.h"
#include "products/blocks/blocks.h"

namespace vellum::preload {

chunk* move_chunk_start(chunk* c, word lead) {
    const word size = size_of(c);
    chunk* moved = chunk_plus(c, lead);
    if (c->size_word & IS_MAPPED) {
        moved->prior_size = c->prior_size + lead;
        moved->size_word = (size - lead) | IS_MAPPED;
        return moved;
    }
    // The leading piece is in use until it is released, so the moved chunk
    // carries PRIOR_IN_USE; the release clears it if the piece goes to a bin.
    moved->size_word = (size - lead) | PRIOR_IN_USE;
    c->size_word = lead | (c->size_word & PRIOR_IN_USE);
    heap_release(user_pointer(c));
    return moved;
}

void give_back_tail(chunk* c, word nb) {
    const word size = size_of(c);
    if (size - nb < MIN_CHUNK_SIZE) {
        return;
    }
    chunk* tail = chunk_plus(c, nb);
    tail->size_word = (size - nb) | PRIOR_IN_USE;
    c->size_word = nb | (c->size_word & PRIOR_IN_USE);
    heap_release(user_pointer(tail));
}

namespace {

// With the top chunk after c, of top_size bytes: c takes nb - size of them
// and the top chunk keeps at least MIN_CHUNK_SIZE.
bool take_from_top(heap_state& state, chunk* c, word size, word nb) {
    chunk* top = state.top_chunk;
    word top_size = size_of(top);
    if (size + top_size < nb + MIN_CHUNK_SIZE) {
        if (!extend_top_in_place(state, nb + MIN_CHUNK_SIZE - size - top_size)) {
            return false;
        }
        top_size = size_of(top);
    }
    chunk* rest = chunk_plus(c, nb);
    rest->size_word = (size + top_size - nb) | PRIOR_IN_USE;
    state.top_chunk = rest;
    c->size_word = nb | (c->size_word & PRIOR_IN_USE);
    return true;
}

// next, c's successor, is free when its own successor says so; the top chunk
// and fence chunks never are, and a fast-list chunk keeps its successor's
// PRIOR_IN_USE.
bool take_free_successor(heap_state& state, chunk* c, word size, chunk* next, word nb) {
    const word next_size = size_of(next);
    chunk* after = chunk_plus(next, next_size);
    if ((after->size_word & PRIOR_IN_USE) != 0 || size + next_size < nb) {
        return false;
    }
    unlink_chunk(next);
    if (state.split_remainder == next) {
        state.split_remainder = nullptr;
    }
    after->size_word |= PRIOR_IN_USE;
    c->size_word = (size + next_size) | (c->size_word & PRIOR_IN_USE);
    give_back_tail(c, nb);
    return true;
}

}  // namespace

bool grow_in_place(heap_state& state, chunk* c, word nb) {
    const word size = size_of(c);
    chunk* next = chunk_plus(c, size);
    if (next == state.top_chunk) {
        return take_from_top(state, c, size, nb);
    }
    return take_free_successor(state, c, size, next, nb);
}

chunk* remap_chunk(heap_state& state, chunk* c, word request) {
    const word offset = c->prior_size;
    const word old_mapping = size_of(c) + offset;
    const word page = state.page_size;
    const word needed = offset + request + MAPPED_CHUNK_OVERHEAD;
    const word new_mapping = round_to_page(needed, page);
    if (needed < request || new_mapping < needed) {
        return nullptr;
    }
    if (new_mapping == old_mapping) {
        return c;
    }
    const word base = resize_mapping(state, address_of(c) - offset, old_mapping, new_mapping);
    if (base == FAILED_ADDRESS) {
        return nullptr;
    }
    chunk* moved = chunk_at(base + offset);
    moved->size_word = (new_mapping - offset) | IS_MAPPED;
    return moved;
}

}  // namespace vellum::preload
