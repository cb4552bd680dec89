// An open-addressing hash table of (base, size) pairs in pages of its own,
// doubled by copying into fresh pages; never on the heap it serves.
#include "platform/posix/extent_table.h"

#include <sys/mman.h>

#include <cstddef>

#include "platform/posix/address_space.h"
#include "platform/posix/free_gap.h"
#include "platform/posix/low_gap.h"

namespace vellum::platform {
namespace {

struct extent {
    address base;  // EMPTY_SLOT, REMOVED_SLOT or a page-aligned base
    std::uint32_t size;
};

constexpr address EMPTY_SLOT = 0;
constexpr address REMOVED_SLOT = 1;  // never a page-aligned base
constexpr std::uint32_t INITIAL_CAPACITY = 512;
constexpr std::uint32_t HASH_MULTIPLIER = 2654435761u;
constexpr unsigned PAGE_SHIFT = 12;

struct table {
    extent* slots;
    std::uint32_t capacity;  // a power of two
    std::uint32_t live;
    std::uint32_t removed;
};

table extents;

std::uint32_t home_slot(address base, std::uint32_t capacity) {
    return ((base >> PAGE_SHIFT) * HASH_MULTIPLIER) & (capacity - 1);
}

extent* allocate_slots(std::uint32_t capacity) {
    void* p = map_bookkeeping_pages(capacity * sizeof(extent));
    if (p == nullptr) {
        return nullptr;
    }
    note_mapped(to_address(p), capacity * sizeof(extent));
    return static_cast<extent*>(p);
}

void place(extent* slots, std::uint32_t capacity, address base, std::uint32_t size) {
    std::uint32_t i = home_slot(base, capacity);
    while (slots[i].base != EMPTY_SLOT && slots[i].base != REMOVED_SLOT) {
        i = (i + 1) & (capacity - 1);
    }
    slots[i] = extent{base, size};
}

// Keeps live and removed slots together at no more than half the capacity,
// so probes stay short and an empty slot always ends them.
bool make_room() {
    if ((extents.live + extents.removed + 1) * 2 <= extents.capacity) {
        return true;
    }
    std::uint32_t capacity = extents.capacity == 0 ? INITIAL_CAPACITY : extents.capacity;
    while ((extents.live + 1) * 2 > capacity / 2) {
        capacity *= 2;
    }
    extent* slots = allocate_slots(capacity);
    if (slots == nullptr) {
        return false;
    }
    for (std::uint32_t i = 0; i < extents.capacity; ++i) {
        if (extents.slots[i].base != EMPTY_SLOT && extents.slots[i].base != REMOVED_SLOT) {
            place(slots, capacity, extents.slots[i].base, extents.slots[i].size);
        }
    }
    if (extents.slots != nullptr) {
        munmap(extents.slots, extents.capacity * sizeof(extent));
    }
    extents.slots = slots;
    extents.capacity = capacity;
    extents.removed = 0;
    return true;
}

extent* find(address base) {
    if (extents.capacity == 0 || base == EMPTY_SLOT || base == REMOVED_SLOT) {
        return nullptr;
    }
    std::uint32_t i = home_slot(base, extents.capacity);
    while (extents.slots[i].base != EMPTY_SLOT) {
        if (extents.slots[i].base == base) {
            return &extents.slots[i];
        }
        i = (i + 1) & (extents.capacity - 1);
    }
    return nullptr;
}

}  // namespace

bool remember_extent(address base, std::uint32_t size) {
    if (!make_room()) {
        return false;
    }
    place(extents.slots, extents.capacity, base, size);
    ++extents.live;
    note_mapped(base, size);
    return true;
}

std::uint32_t forget_extent(address base) {
    extent* found = find(base);
    if (found == nullptr) {
        return 0;
    }
    found->base = REMOVED_SLOT;
    --extents.live;
    ++extents.removed;
    return found->size;
}

void visit_extents(extent_visitor visit, void* context) {
    for (std::uint32_t i = 0; i < extents.capacity; ++i) {
        const extent& e = extents.slots[i];
        if (e.base != EMPTY_SLOT && e.base != REMOVED_SLOT) {
            visit(context, e.base, e.size);
        }
    }
}

std::uint32_t extent_size_at(address base) {
    const extent* found = find(base);
    return found == nullptr ? 0 : found->size;
}

}  // namespace vellum::platform
