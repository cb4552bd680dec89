// A simulated platform for the tests: every function of platform/platform.h
// over a window of real address space that the simulation hands out and
// takes back itself. Linked in place of the real platform layer, it lets a
// test shape the address space, make single calls fail and count them all.
//
// The simulated address space runs from 0 to the window's end:
//   - below the window: one run starting at 0 that is taken (the default) or,
//     with config::low_space_free, free the way Wine reports address 0. Either
//     way the break's first reservation lands at the window's lowest
//     granularity-aligned free address: with a taken run the break passes over
//     it and asks for that address itself; with a free run it asks for
//     address 0 ("system chooses") and the simulation places it lowest;
//   - inside the window: free space, reservations, mappings and ranges a
//     test marked taken;
//   - at or above the window's end: past the address space (query false).
// Committed pages are really readable and writable; everything else in the
// window is inaccessible, so a heap that touches uncommitted memory crashes.
// Decommitted and released pages lose their contents.
//
// A remap shrinks a mapping in place, grows it in place when the free space
// after it holds the growth, and otherwise moves it to where map() would put
// a new one, contents and misalignment kept.
//
// Calls the platform contract forbids (a commit outside any reservation, a
// release of something that is not a reservation's base, a record freed
// twice, ...) fail and are counted as misuse; the fixture expects none.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vellum::sim {

using platform::address;
using platform::error;

// Every function of the platform interface, for counting and fault injection.
enum class call : int {
    reserve,
    commit,
    decommit,
    release,
    query_region,
    map,
    unmap,
    page_size,
    granularity,
    record_alloc,
    record_free,
    last_error,
    set_errno,
    remap,
};
inline constexpr int CALL_KINDS = 14;

inline constexpr std::uint32_t MiB = 1024 * 1024;

// The largest window and granularity the simulation supports.
inline constexpr std::uint32_t WINDOW_CAPACITY = 512 * MiB;
inline constexpr std::uint32_t MAX_GRANULARITY = 16 * MiB;

struct config {
    std::uint32_t page_size = 4096;         // a power of two, a multiple of 4096
    std::uint32_t granularity = 65536;      // a power of two, page_size to MAX_GRANULARITY
    std::uint32_t window_size = 256 * MiB;  // a multiple of granularity, up to WINDOW_CAPACITY
    bool low_space_free = false;            // how the run below the window is reported
    std::uint32_t map_misalign = 0;         // added to every base that map() returns
};

// A fresh simulation: everything released, counters, faults, hooks and misuse
// cleared, the window laid out anew for c. The first platform call of a
// process that never called reset runs reset() with the defaults.
void reset(const config& c = config{});
const config& current_config();

// [window_base(), window_end()) is the simulated space above address 0; the
// base is a multiple of the granularity.
address window_base();
address window_end();

// Marks [at, at + size) taken (page multiples inside the window, over free
// space only) or free again (only pages that a test took). False when refused.
bool take(address at, std::uint32_t size);
bool untake(address at, std::uint32_t size);

// Fault injection. fail_next makes the call of kind `kind` that comes after
// `after` further ones fail once (after = 0: the very next call); several may
// be pending, up to 64 calls ahead. fail_always makes every call of the kind
// fail until stop_failing. For reserve, `why` is what last_error() reports
// afterwards; the system-information queries, last_error and set_errno
// cannot fail.
void fail_next(call kind, unsigned after = 0, error why = error::other);
void fail_always(call kind, error why = error::other);
void stop_failing(call kind);

// Runs hook(context) once, at the start of the next call of kind `kind`,
// before that call looks at the address space: a test can change the space
// between a query and the reservation that follows it.
using hook = void (*)(void* context);
void before_next(call kind, hook h, void* context = nullptr);

// Calls of each kind since the last reset (failed ones included), the
// injected failures that fired, and the sum of all calls.
unsigned calls(call kind);
unsigned injected_failures(call kind);
unsigned total_calls();

// What the simulation holds now.
unsigned live_records();
unsigned reservation_count();
unsigned mapping_count();
std::uint32_t committed_bytes();
bool is_committed(address page);
// True when no reservation, mapping or taken range touches [at, at + size).
bool is_free(address at, std::uint32_t size);

// The reservation or mapping that holds an address.
struct extent {
    address base;  // for a mapping, the base that map() returned
    std::uint32_t size;
    bool mapping;
};
bool find_extent(address inside, extent& out);

// Calls that broke the platform contract, and a description of the last.
unsigned misuse_count();
const char* last_misuse();

// Zeroes the allocator's global state (the heap state, the break's records
// and page geometry, the page-geometry caches) for a fresh heap. Only for test
// programs that link the allocator's objects.
void fresh_heap();

}  // namespace vellum::sim
