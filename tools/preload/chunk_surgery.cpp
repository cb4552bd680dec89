#include "tools/preload/chunk_surgery.h"

#include "heap/heap.h"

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

}  // namespace vellum::preload
