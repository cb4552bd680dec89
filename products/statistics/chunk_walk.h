// A read-only walk of the break's stretches with the heap lock held: every
// chunk the walk finds in use, then every chunk on the fast lists, which look
// in use from the walk although no caller holds them.
#pragma once

#include "heap/heap_state.h"

namespace vellum::statistics {

struct chunk_visitor {
    // A chunk the walk of the stretches finds in use.
    void (*in_use)(void* context, word address, word size);
    // A chunk on a fast list: the walk above has counted it already.
    void (*fast)(void* context, word address, word size);
    void* context;
};

// Returns false when the walk saw only part of the heap: a stretch that does
// not hold together, or a stretch log that forgot its oldest stretches.
bool walk_chunks(const heap_state& state, const chunk_visitor& visit);

}  // namespace vellum::statistics
