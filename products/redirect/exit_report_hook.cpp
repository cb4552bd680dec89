// The redirect's side of the report at exit: the runtimes it found and the
// largest free stretch of the process's address space. Only KERNEL32: the
// runtimes may already be detached.
#include "products/redirect/exit_report_hook.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "entry/heap_lock.h"
#include "products/blocks/process_output.h"
#include "products/redirect/report_destination.h"
#include "products/redirect/runtime_census.h"
#include "products/statistics/exit_report.h"

namespace vellum::redirect {

namespace {

// More than any process loads: every runtime from 7.0 on, with debug ones.
constexpr unsigned RUNTIME_CAPACITY = 32;

// The widest run of free pages between the lowest and highest addresses a
// program may use.
std::uint64_t largest_free_range() {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    auto at = reinterpret_cast<std::uintptr_t>(system.lpMinimumApplicationAddress);
    const auto end = reinterpret_cast<std::uintptr_t>(system.lpMaximumApplicationAddress);
    std::uint64_t largest = 0;
    while (at < end) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region) == 0 ||
            region.RegionSize == 0) {
            break;
        }
        if (region.State == MEM_FREE && region.RegionSize > largest) {
            largest = region.RegionSize;
        }
        const std::uintptr_t next = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (next <= at) {
            break;
        }
        at = next;
    }
    return largest;
}

void say(const char* text) { preload::write_standard_error(text, std::strlen(text)); }

}  // namespace

void report_at_exit_if_asked() {
    const HANDLE out = report_handle();
    if (out == INVALID_HANDLE_VALUE) {
        return;
    }
    // A thread that the exit ended inside a heap call holds the lock for
    // good, and the heap may be half changed.
    if (platform::lock_is_held(heap_lock)) {
        say("VellumNew: report skipped: the heap lock is held at exit\n");
        return;
    }
    runtime_census_entry found[RUNTIME_CAPACITY];
    statistics::report_runtime runtimes[RUNTIME_CAPACITY];
    unsigned count = runtime_census(found, RUNTIME_CAPACITY);
    count = count < RUNTIME_CAPACITY ? count : RUNTIME_CAPACITY;
    for (unsigned i = 0; i < count; ++i) {
        runtimes[i] = {found[i].module_name, found[i].diverted, found[i].reason};
    }
    statistics::exit_report report{};
    statistics::take_exit_figures(report.figures);
    report.runtimes = runtimes;
    report.runtime_count = count;
    report.has_runtimes = true;
    report.largest_free_range = largest_free_range();
    report.has_free_range = true;
    statistics::write_exit_report(report, statistics::report_sink{write_to_handle, out});
}

}  // namespace vellum::redirect
