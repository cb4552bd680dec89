// Pages for the block-id table, straight from the system: the table must
// never allocate from the heap whose blocks it keys.
#pragma once

#include <cstdint>

namespace vellum::preload::trace {

// size bytes of fresh zeroed read-write pages, or null.
void* map_table_pages(std::uint32_t size);

void unmap_table_pages(void* pages, std::uint32_t size);

}  // namespace vellum::preload::trace
