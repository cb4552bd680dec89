// The survey on Windows: VirtualQuery from the bottom of the space up, with
// what lies below the lowest and above the highest application address out
// of reach (above 2 GiB for a program that is not large-address-aware).
#include <windows.h>

#include "products/space/survey_walk.h"

namespace vellum::space {

namespace {

constexpr DWORD NAME_CAPACITY = 512;

struct region_walk {
    region_visitor visit;
    void* context;
    bool going;
    region_detail detail;
    void* stack_base;  // the allocation of the calling thread's stack
    // The last private allocation looked through for a guard page, and
    // whether it has one.
    void* checked_allocation;
    bool guarded;
    char name[NAME_CAPACITY];
};

void emit(region_walk& w, std::uint64_t base, std::uint64_t end, region_state state, region_kind kind,
          const char* name) {
    if (w.going && end > base) {
        w.going = w.visit(w.context, region{base, end - base, state, kind, name});
    }
}

region_state state_of(DWORD state) {
    switch (state) {
        case MEM_COMMIT:
            return region_state::committed;
        case MEM_RESERVE:
            return region_state::reserved;
        default:
            return region_state::free;
    }
}

// Other threads' stacks: private allocations with a guard page below their
// committed part. Each allocation is looked through once, from its base,
// so that the reserved part below the guard counts as stack too.
bool has_guard_page(region_walk& w, const MEMORY_BASIC_INFORMATION& m) {
    if (m.AllocationBase == w.checked_allocation) {
        return w.guarded;
    }
    w.checked_allocation = m.AllocationBase;
    w.guarded = false;
    auto at = reinterpret_cast<std::uintptr_t>(m.AllocationBase);
    MEMORY_BASIC_INFORMATION part{};
    while (!w.guarded && VirtualQuery(reinterpret_cast<void*>(at), &part, sizeof part) != 0 &&
           part.AllocationBase == m.AllocationBase && part.RegionSize != 0) {
        w.guarded = part.State == MEM_COMMIT && (part.Protect & PAGE_GUARD) != 0;
        at = reinterpret_cast<std::uintptr_t>(part.BaseAddress) + part.RegionSize;
    }
    return w.guarded;
}

region_kind kind_of(region_walk& w, const MEMORY_BASIC_INFORMATION& m) {
    if (m.State == MEM_FREE) {
        return region_kind::none;
    }
    if (m.AllocationBase == w.stack_base || (m.Type == MEM_PRIVATE && has_guard_page(w, m))) {
        return region_kind::stack;
    }
    switch (m.Type) {
        case MEM_IMAGE:
            return region_kind::image;
        case MEM_MAPPED:
            return region_kind::mapped_file;
        default:
            return region_kind::private_memory;
    }
}

// A module's path, in UTF-8, through buffers of the walk's own: the
// process's heaps are not used.
const char* name_of(region_walk& w, const MEMORY_BASIC_INFORMATION& m) {
    if (w.detail == region_detail::states_only || m.State == MEM_FREE || m.Type != MEM_IMAGE) {
        return nullptr;
    }
    wchar_t wide[NAME_CAPACITY];
    const DWORD n = GetModuleFileNameW(static_cast<HMODULE>(m.AllocationBase), wide, NAME_CAPACITY);
    if (n == 0 || n >= NAME_CAPACITY) {
        return nullptr;
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), w.name,
                                          static_cast<int>(NAME_CAPACITY) - 1, nullptr, nullptr);
    if (bytes <= 0) {
        return nullptr;
    }
    w.name[bytes] = '\0';
    return w.name;
}

void* calling_thread_stack() {
    MEMORY_BASIC_INFORMATION m{};
    const int here = 0;
    return VirtualQuery(&here, &m, sizeof m) != 0 ? m.AllocationBase : nullptr;
}

}  // namespace

std::uint64_t placement_granularity() {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    return system.dwAllocationGranularity;
}

bool walk_regions(region_visitor visit, void* context, region_detail detail) {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const auto lowest = reinterpret_cast<std::uintptr_t>(system.lpMinimumApplicationAddress);
    const std::uint64_t limit =
        std::uint64_t{reinterpret_cast<std::uintptr_t>(system.lpMaximumApplicationAddress)} + 1;
    region_walk w{};
    w.visit = visit;
    w.context = context;
    w.going = true;
    w.detail = detail;
    w.stack_base = calling_thread_stack();
    emit(w, 0, lowest, region_state::out_of_reach, region_kind::none, nullptr);
    std::uint64_t at = lowest;
    while (w.going && at < limit) {
        MEMORY_BASIC_INFORMATION m{};
        if (VirtualQuery(reinterpret_cast<void*>(static_cast<std::uintptr_t>(at)), &m, sizeof m) == 0 ||
            m.RegionSize == 0) {
            return false;
        }
        // A free run may start below where the walk stands (Wine's first
        // one starts at 0); the walk's own edge is kept.
        const std::uint64_t end =
            std::uint64_t{reinterpret_cast<std::uintptr_t>(m.BaseAddress)} + m.RegionSize;
        const std::uint64_t clipped_end = end < limit ? end : limit;
        if (clipped_end <= at) {
            return false;
        }
        emit(w, at, clipped_end, state_of(m.State), kind_of(w, m), name_of(w, m));
        at = clipped_end;
    }
    emit(w, limit, ADDRESS_SPACE_END, region_state::out_of_reach, region_kind::none, nullptr);
    return true;
}

}  // namespace vellum::space
