// Linear probing with backward-shift deletion: no tombstones, so the table
// stays short under the steady churn of allocations and releases.
#include "products/trace/block_ids.h"

#include "products/trace/block_pages.h"

namespace vellum::preload::trace {

namespace {

struct slot {
    std::uint32_t address;  // 0 marks an empty slot
    std::uint32_t id;
};

constexpr std::uint32_t FIRST_CAPACITY = 1u << 16;
// The table doubles once it is more than half full.
constexpr std::uint32_t LOAD_DIVISOR = 2;
constexpr std::uint32_t HASH_MULTIPLIER = 2654435761u;

slot* table;
std::uint32_t capacity;
std::uint32_t used;

// Blocks are at least 8-aligned, so the low three bits carry nothing.
std::uint32_t home_of(std::uint32_t address, std::uint32_t mask) {
    return ((address >> 3) * HASH_MULTIPLIER) & mask;
}

slot* map_slots(std::uint32_t count) { return static_cast<slot*>(map_table_pages(count * sizeof(slot))); }

void unmap_slots(slot* slots, std::uint32_t count) {
    if (slots != nullptr) {
        unmap_table_pages(slots, count * sizeof(slot));
    }
}

void place(slot* slots, std::uint32_t mask, std::uint32_t address, std::uint32_t id) {
    std::uint32_t i = home_of(address, mask);
    while (slots[i].address != 0 && slots[i].address != address) {
        i = (i + 1) & mask;
    }
    slots[i] = slot{address, id};
}

bool grow() {
    const std::uint32_t new_capacity = capacity == 0 ? FIRST_CAPACITY : capacity * 2;
    if (new_capacity < capacity) {
        return false;
    }
    slot* fresh = map_slots(new_capacity);
    if (fresh == nullptr) {
        return false;
    }
    for (std::uint32_t i = 0; i < capacity; ++i) {
        if (table[i].address != 0) {
            place(fresh, new_capacity - 1, table[i].address, table[i].id);
        }
    }
    unmap_slots(table, capacity);
    table = fresh;
    capacity = new_capacity;
    return true;
}

// True when home lies cyclically in (gap, j]: the entry at j may not move
// back into the gap.
bool stays(std::uint32_t home, std::uint32_t gap, std::uint32_t j) {
    return gap < j ? (gap < home && home <= j) : (gap < home || home <= j);
}

}  // namespace

bool remember_block(std::uint32_t address, std::uint32_t id) {
    if ((used + 1) * LOAD_DIVISOR > capacity && !grow()) {
        return false;
    }
    const std::uint32_t mask = capacity - 1;
    std::uint32_t i = home_of(address, mask);
    while (table[i].address != 0 && table[i].address != address) {
        i = (i + 1) & mask;
    }
    if (table[i].address == 0) {
        ++used;
    }
    table[i] = slot{address, id};
    return true;
}

std::uint32_t forget_block(std::uint32_t address) {
    if (capacity == 0) {
        return 0;
    }
    const std::uint32_t mask = capacity - 1;
    std::uint32_t gap = home_of(address, mask);
    while (table[gap].address != address) {
        if (table[gap].address == 0) {
            return 0;
        }
        gap = (gap + 1) & mask;
    }
    const std::uint32_t id = table[gap].id;
    for (std::uint32_t j = (gap + 1) & mask; table[j].address != 0; j = (j + 1) & mask) {
        if (!stays(home_of(table[j].address, mask), gap, j)) {
            table[gap] = table[j];
            gap = j;
        }
    }
    table[gap].address = 0;
    --used;
    return id;
}

void forget_all_blocks() {
    unmap_slots(table, capacity);
    table = nullptr;
    capacity = 0;
    used = 0;
}

}  // namespace vellum::preload::trace
