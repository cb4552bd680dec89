// Small bookkeeping records from pages of their own: fixed slots on a free
// list, refilled a block of pages at a time and never given back.
#include <sys/mman.h>

#include "platform/platform.h"
#include "platform/posix/address_space.h"
#include "platform/posix/errno_keeper.h"
#include "platform/posix/free_gap.h"
#include "platform/posix/low_gap.h"

namespace vellum::platform {
namespace {

constexpr std::uint32_t RECORD_SLOT_SIZE = 32;
constexpr std::uint32_t POOL_BLOCK_SIZE = 65536;

struct free_slot {
    free_slot* next;
};

free_slot* free_slots;

bool refill() {
    void* block = map_bookkeeping_pages(POOL_BLOCK_SIZE);
    if (block == nullptr) {
        return false;
    }
    note_mapped(to_address(block), POOL_BLOCK_SIZE);
    auto* bytes = static_cast<unsigned char*>(block);
    for (std::uint32_t offset = POOL_BLOCK_SIZE; offset != 0; offset -= RECORD_SLOT_SIZE) {
        auto* slot = reinterpret_cast<free_slot*>(bytes + offset - RECORD_SLOT_SIZE);
        slot->next = free_slots;
        free_slots = slot;
    }
    return true;
}

}  // namespace

void* record_alloc(std::uint32_t size) {
    const errno_keeper keep;
    if (size > RECORD_SLOT_SIZE || (free_slots == nullptr && !refill())) {
        return nullptr;
    }
    free_slot* slot = free_slots;
    free_slots = slot->next;
    return slot;
}

bool record_free(void* record) {
    if (record == nullptr) {
        return false;
    }
    auto* slot = static_cast<free_slot*>(record);
    slot->next = free_slots;
    free_slots = slot;
    return true;
}

}  // namespace vellum::platform
