// Reservations, commits and mappings through VirtualAlloc and VirtualFree.
#include <windows.h>

#include "platform/platform.h"
#include "platform/range_watch.h"

namespace vellum::platform {
namespace {

error last_refusal = error::none;

void* to_pointer(address a) { return reinterpret_cast<void*>(static_cast<UINT_PTR>(a)); }

address to_address(const void* p) { return static_cast<address>(reinterpret_cast<UINT_PTR>(p)); }

// Releases the reservation or mapping at base, reporting it to the range
// watch first and again if the system keeps it.
bool release_range(address base) {
    const std::uint32_t size = range_leaving(base);
    if (VirtualFree(to_pointer(base), 0, MEM_RELEASE) == 0) {
        range_taken(base, size);
        return false;
    }
    return true;
}

}  // namespace

address reserve(address at, std::uint32_t size) {
    void* base = VirtualAlloc(to_pointer(at), size, MEM_RESERVE, PAGE_NOACCESS);
    if (base == nullptr) {
        last_refusal = GetLastError() == ERROR_INVALID_ADDRESS ? error::address_not_free : error::other;
        return 0;
    }
    last_refusal = error::none;
    range_taken(to_address(base), size);
    return to_address(base);
}

// Without an address the system places a reservation bottom-up, at the
// lowest free range that holds it.
address reserve_low(std::uint32_t size) { return reserve(0, size); }

address commit(address at, std::uint32_t size) {
    return to_address(VirtualAlloc(to_pointer(at), size, MEM_COMMIT, PAGE_READWRITE));
}

bool decommit(address at, std::uint32_t size) { return VirtualFree(to_pointer(at), size, MEM_DECOMMIT) != 0; }

bool release(address base) { return release_range(base); }

address map(std::uint32_t size) {
    const address base =
        to_address(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN, PAGE_READWRITE));
    if (base != 0) {
        range_taken(base, size);
    }
    return base;
}

bool unmap(address base) { return release_range(base); }

error last_error() { return last_refusal; }

}  // namespace vellum::platform
