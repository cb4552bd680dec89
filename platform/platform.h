// The one interface through which the allocator reaches the operating system.
// Everything above this header is plain C++ on 32-bit words; each platform
// (Windows, POSIX, and the simulation the tests link instead) implements these
// functions in a file set of its own.
#pragma once

#include <cstdint>

static_assert(sizeof(void*) == 4, "VellumNew is built for a 32-bit address space");

namespace vellum::platform {

using address = std::uint32_t;

// What the last refused reservation reported.
enum class error : std::uint32_t {
    none = 0,
    address_not_free = 1,  // the range asked for is no longer free
    other = 2,
};

// One run of pages in the same state, as a region query reports it.
struct region_info {
    address base;        // the queried address rounded down to a page
    std::uint32_t size;  // length of the run in the same state from base
    bool free;           // nobody has reserved this address space
};

// Reserves size bytes (a multiple of the granularity) without committing
// them. at is the wanted base, a multiple of the granularity, or 0 to let the
// system choose a granularity-aligned base. Returns the base, or 0 when
// refused; last_error() then says why.
address reserve(address at, std::uint32_t size);

// Reserves size bytes (a multiple of the granularity) at the lowest
// granularity-aligned free range that holds them, so that what is reserved
// this way packs the bottom of the address space and leaves the large free
// ranges above it whole. Returns the base, or 0 when no range holds them.
address reserve_low(std::uint32_t size);

// Commits size bytes (a multiple of the page size) inside a reservation,
// read-write. Returns at on success, anything else on failure.
address commit(address at, std::uint32_t size);

// Gives the committed pages of [at, at + size) back; the reservation stays.
bool decommit(address at, std::uint32_t size);

// Releases the whole reservation that begins at base.
bool release(address base);

// Describes the run of pages that holds at. Returns false when at lies
// beyond the address space.
bool query_region(address at, region_info& out);

// Reserves and commits size bytes in one piece, top-down where the system
// allows. Returns the base, or 0 when refused.
address map(std::uint32_t size);

// Releases the whole mapping that begins at base.
bool unmap(address base);

// Resizes the mapping that begins at base (made by map or by an earlier
// remap, old_size bytes long) to new_size bytes, a positive multiple of the
// page size. The contents up to the smaller size stay, bytes added read as
// zero, and the mapping may move. Returns the new base, or 0 when refused:
// the mapping then stays as it was, and the caller copies if it must.
address remap(address base, std::uint32_t old_size, std::uint32_t new_size);

// The system's page size and allocation granularity, asked of the system on
// every call: the callers cache them.
std::uint32_t page_size();
std::uint32_t granularity();

// A small record of size bytes for the allocator's own bookkeeping, never
// taken from the heap the allocator implements. Null when refused.
void* record_alloc(std::uint32_t size);
bool record_free(void* record);

// Why the last reservation was refused.
error last_error();

// Sets the calling thread's runtime-library errno.
void set_errno(int value);

}  // namespace vellum::platform
