#include "products/redirect/map_survey.h"

#include <windows.h>

namespace vellum::redirect {

namespace {

using map::space_kind;
using map::space_region;

constexpr unsigned NAME_POOL_SIZE = 65536;
constexpr unsigned WIDE_NAME_LIMIT = 1024;
constexpr unsigned UTF8_NAME_LIMIT = WIDE_NAME_LIMIT * 3;
constexpr unsigned REGION_LIMIT = 8192;

char name_pool[NAME_POOL_SIZE];
wchar_t wide_name[WIDE_NAME_LIMIT];
char program[UTF8_NAME_LIMIT];
// The allocation each survey region belongs to, for marking whole stacks.
std::uintptr_t allocation_of[REGION_LIMIT];

struct survey {
    space_region* regions;
    unsigned capacity;
    unsigned count;
    unsigned pool_used;
    std::uintptr_t named_allocation;  // the image whose name was taken last
    const char* last_name;
    std::uintptr_t own_stack;    // the allocation of the calling thread's stack
    std::uintptr_t guard_stack;  // the allocation of the last stack guard page seen
};

// The module's file name in UTF-8 at out; 0 when it has none.
int module_name_utf8(HMODULE module, char* out, int room) {
    const DWORD length = GetModuleFileNameW(module, wide_name, WIDE_NAME_LIMIT);
    if (length == 0 || length >= WIDE_NAME_LIMIT) {
        return 0;
    }
    return WideCharToMultiByte(CP_UTF8, 0, wide_name, static_cast<int>(length), out, room - 1, nullptr,
                               nullptr);
}

// An image's name, taken once for each allocation (an image maps several
// regions).
const char* image_name(survey& s, std::uintptr_t allocation) {
    if (allocation == s.named_allocation) {
        return s.last_name;
    }
    s.named_allocation = allocation;
    s.last_name = nullptr;
    const unsigned room = NAME_POOL_SIZE - s.pool_used;
    const int length = module_name_utf8(reinterpret_cast<HMODULE>(allocation), name_pool + s.pool_used,
                                        static_cast<int>(room));
    if (length > 0) {
        s.last_name = name_pool + s.pool_used;
        name_pool[s.pool_used + static_cast<unsigned>(length)] = '\0';
        s.pool_used += static_cast<unsigned>(length) + 1;
    }
    return s.last_name;
}

space_kind kind_of(const MEMORY_BASIC_INFORMATION& region) {
    if (region.State == MEM_FREE) {
        return space_kind::free_space;
    }
    if (region.Type == MEM_IMAGE) {
        return space_kind::image;
    }
    return region.State == MEM_COMMIT ? space_kind::other_committed : space_kind::other_reserved;
}

void add(survey& s, const space_region& r, std::uintptr_t allocation) {
    if (s.count > 0) {
        space_region& last = s.regions[s.count - 1];
        const bool joins = last.base + last.size == r.base && last.kind == r.kind && last.name == r.name &&
                           allocation_of[s.count - 1] == allocation;
        // A full list takes whatever follows into its last region.
        if (joins || s.count == s.capacity) {
            last.size = r.base + r.size - last.base;
            return;
        }
    }
    allocation_of[s.count] = allocation;
    s.regions[s.count++] = r;
}

// Every region of the allocation that holds a stack is the stack: its
// reserved part, its guard page and its committed pages.
void mark_stack(survey& s, std::uintptr_t allocation) {
    for (unsigned i = s.count; i > 0 && allocation_of[i - 1] == allocation; --i) {
        s.regions[i - 1].kind = space_kind::thread_stack;
        s.regions[i - 1].name = "thread stack";
    }
}

bool is_stack_guard(const MEMORY_BASIC_INFORMATION& region) {
    return region.Type == MEM_PRIVATE && region.State == MEM_COMMIT && (region.Protect & PAGE_GUARD) != 0;
}

}  // namespace

space_survey_result survey_space(space_region* out, unsigned capacity) {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const auto low = reinterpret_cast<std::uintptr_t>(system.lpMinimumApplicationAddress);
    const std::uint64_t high = reinterpret_cast<std::uintptr_t>(system.lpMaximumApplicationAddress);
    survey s{out, capacity < REGION_LIMIT ? capacity : REGION_LIMIT, 0, 0, 0, nullptr, 0, 0};
    if (s.capacity == 0) {
        return space_survey_result{0, high + 1};
    }
    // Below the lowest address a program may use, nothing can be had.
    add(s, space_region{0, low, space_kind::unreachable, nullptr}, 0);
    // The calling thread's stack is the allocation that holds this record;
    // the others' show a guard page below their committed part.
    MEMORY_BASIC_INFORMATION own{};
    if (VirtualQuery(&own, &own, sizeof own) != 0) {
        s.own_stack = reinterpret_cast<std::uintptr_t>(own.AllocationBase);
    }
    std::uintptr_t at = low;
    while (at <= high) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region) == 0 ||
            region.RegionSize == 0) {
            break;
        }
        const auto base = reinterpret_cast<std::uintptr_t>(region.BaseAddress);
        const auto allocation = reinterpret_cast<std::uintptr_t>(region.AllocationBase);
        space_region r{base, region.RegionSize, kind_of(region), nullptr};
        if (r.kind == space_kind::image) {
            r.name = image_name(s, allocation);
        }
        if (is_stack_guard(region)) {
            s.guard_stack = allocation;
            mark_stack(s, allocation);
        }
        if (r.kind != space_kind::free_space && allocation != 0 &&
            (allocation == s.own_stack || allocation == s.guard_stack)) {
            r.kind = space_kind::thread_stack;
            r.name = "thread stack";
        }
        if (r.kind != space_kind::free_space) {
            add(s, r, allocation);
        }
        const std::uintptr_t next = base + region.RegionSize;
        if (next <= at) {
            break;
        }
        at = next;
    }
    return space_survey_result{s.count, high + 1};
}

const char* program_name() {
    const int length = module_name_utf8(nullptr, program, sizeof program);
    program[length > 0 ? length : 0] = '\0';
    const char* name = program;
    for (const char* c = program; *c != '\0'; ++c) {
        if (*c == '\\' || *c == '/') {
            name = c + 1;
        }
    }
    return name;
}

}  // namespace vellum::redirect
