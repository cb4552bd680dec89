// The simulation's own state, shared by its source files.
#pragma once

#include <cstdint>

#include "tests/sim/sim_platform.h"

namespace vellum::sim::detail {

enum class span_kind : std::uint8_t { reservation, mapping, taken };

// One reservation, mapping or taken range inside the window.
struct span {
    address base;
    std::uint32_t size;
    span_kind kind;
    address reported;  // for a mapping: the base map() returned
};

inline constexpr unsigned MAX_SPANS = 16384;
inline constexpr std::uint32_t REAL_PAGE = 4096;
inline constexpr unsigned WINDOW_PAGES = WINDOW_CAPACITY / REAL_PAGE;
inline constexpr unsigned BITS_PER_WORD = 32;

struct fault_plan {
    std::uint64_t pending;           // bit i: the call i calls from now fails
    std::uint64_t pending_not_free;  // of those, the ones that report address_not_free
    bool always;
    error always_why;
    hook next_hook;
    void* hook_context;
};

struct simulation {
    config cfg;
    address base;  // the window
    address end;
    span spans[MAX_SPANS];  // sorted by base, never overlapping
    unsigned span_count;
    std::uint32_t committed[WINDOW_PAGES / BITS_PER_WORD];  // one bit per real page of the window
    unsigned calls[CALL_KINDS];
    unsigned injected[CALL_KINDS];
    fault_plan faults[CALL_KINDS];
    error last_refusal;
    unsigned misuses;
    const char* last_misuse;
};

// The simulation, set up with the defaults on first use.
simulation& state();

// Counts a call, runs its hook and consumes its fault plan. True when the
// call must fail; why then says what a refused reservation reports.
bool begin_call(call kind, error& why);

// Records a call that broke the platform contract.
void misuse(const char* what);

// The index of the span that holds a, or -1.
int span_holding(address a);
// The index of the first span that begins above a (span_count if none).
unsigned first_span_above(address a);
bool range_is_free(address at, std::uint32_t size);
bool insert_span(const span& s);
void erase_span(unsigned index);

// Forgets every record of the pool.
void reset_records();

// Real memory behind the window.
void make_accessible(address at, std::uint32_t size);
void discard(address at, std::uint32_t size);
bool page_is_committed(address page);

inline void* to_pointer(address a) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(a)); }

inline address to_address(const void* p) { return static_cast<address>(reinterpret_cast<std::uintptr_t>(p)); }

inline std::uint32_t round_up(std::uint32_t v, std::uint32_t unit) { return (v + unit - 1) & ~(unit - 1); }

}  // namespace vellum::sim::detail
