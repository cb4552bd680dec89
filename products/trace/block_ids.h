// The block id of every live traced block, keyed by its address: an
// open-addressing table in pages of its own, so that tracing never allocates
// from the heap it watches. Callers serialise access (the trace lock).
#pragma once

#include <cstdint>

namespace vellum::preload::trace {

// Remembers id for the block at address (non-zero). False when the table
// could not grow.
bool remember_block(std::uint32_t address, std::uint32_t id);

// The id remembered for address, now forgotten; 0 when there is none.
std::uint32_t forget_block(std::uint32_t address);

// Forgets every block and gives the table's pages back.
void forget_all_blocks();

}  // namespace vellum::preload::trace
