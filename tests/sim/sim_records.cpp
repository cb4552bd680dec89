// Bookkeeping records from a fixed pool of slots, each checked on release and
// filled with a pattern, so stale or uninitialised use shows.
#include <cstring>

#include "platform/platform.h"
#include "tests/sim/sim_internal.h"

namespace vellum::sim {
namespace {

constexpr std::uint32_t SLOT_SIZE = 64;
constexpr unsigned SLOT_COUNT = 16384;
constexpr unsigned char FRESH_PATTERN = 0xA5;
constexpr unsigned char FREED_PATTERN = 0xDD;

alignas(16) unsigned char slots[SLOT_COUNT][SLOT_SIZE];
bool in_use[SLOT_COUNT];
unsigned live;
unsigned next_unused;  // slots at and above this have never been handed out
unsigned free_top;     // free_stack holds freed slot numbers
unsigned free_stack[SLOT_COUNT];

int slot_of(const void* record) {
    const auto* p = static_cast<const unsigned char*>(record);
    if (p < &slots[0][0] || p >= &slots[0][0] + sizeof slots) {
        return -1;
    }
    const auto offset = static_cast<std::uint32_t>(p - &slots[0][0]);
    return offset % SLOT_SIZE == 0 ? static_cast<int>(offset / SLOT_SIZE) : -1;
}

}  // namespace

namespace detail {

void reset_records() {
    std::memset(in_use, 0, sizeof in_use);
    live = 0;
    next_unused = 0;
    free_top = 0;
}

}  // namespace detail

unsigned live_records() { return live; }

}  // namespace vellum::sim

namespace vellum::platform {

void* record_alloc(std::uint32_t size) {
    error why{};
    if (sim::detail::begin_call(sim::call::record_alloc, why)) {
        return nullptr;
    }
    if (size > sim::SLOT_SIZE) {
        sim::detail::misuse("record_alloc: record larger than a slot");
        return nullptr;
    }
    unsigned slot;
    if (sim::free_top > 0) {
        slot = sim::free_stack[--sim::free_top];
    } else if (sim::next_unused < sim::SLOT_COUNT) {
        slot = sim::next_unused++;
    } else {
        return nullptr;
    }
    sim::in_use[slot] = true;
    ++sim::live;
    std::memset(sim::slots[slot], sim::FRESH_PATTERN, sim::SLOT_SIZE);
    return sim::slots[slot];
}

bool record_free(void* record) {
    error why{};
    if (sim::detail::begin_call(sim::call::record_free, why)) {
        return false;
    }
    const int slot = sim::slot_of(record);
    if (slot < 0 || !sim::in_use[slot]) {
        sim::detail::misuse("record_free: not a live record");
        return false;
    }
    sim::in_use[slot] = false;
    --sim::live;
    std::memset(sim::slots[slot], sim::FREED_PATTERN, sim::SLOT_SIZE);
    sim::free_stack[sim::free_top++] = static_cast<unsigned>(slot);
    return true;
}

}  // namespace vellum::platform
