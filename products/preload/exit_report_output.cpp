// The preload library's side of the report at exit: the figure only the
// system knows, the largest free stretch of address space.
#include "products/preload/exit_report_output.h"

#include <cstdint>

#include "entry/heap_lock.h"
#include "platform/posix/maps_reader.h"
#include "products/preload/report_destination.h"
#include "products/statistics/exit_report.h"

namespace vellum::preload {

namespace {

// Below this the kernel maps nothing for a process (vm.mmap_min_addr's
// usual value), so a gap there is no room a program could use.
constexpr std::uint64_t LOWEST_MAPPABLE = 0x10000;

struct gap_finder {
    std::uint64_t previous_end;
    std::uint64_t largest;
};

bool see_mapping(void* context, const platform::mapping_span& mapping) {
    auto& finder = *static_cast<gap_finder*>(context);
    if (mapping.start > finder.previous_end && mapping.start - finder.previous_end > finder.largest) {
        finder.largest = mapping.start - finder.previous_end;
    }
    if (mapping.end > finder.previous_end) {
        finder.previous_end = mapping.end;
    }
    return true;
}

// The widest gap between two mappings, or below the first: above the last
// one (the stack) lies only what the kernel keeps for itself. The mapping
// list's reader is the heap's own, so it is read under the heap lock.
bool largest_free_range(std::uint64_t& out) {
    gap_finder finder{LOWEST_MAPPABLE, 0};
    platform::lock_enter(heap_lock);
    const bool read = platform::scan_mappings(see_mapping, &finder);
    platform::lock_leave(heap_lock);
    out = finder.largest;
    return read;
}

}  // namespace

void report_at_exit_if_asked() {
    int fd = report_descriptor();
    if (fd == NO_REPORT) {
        return;
    }
    statistics::exit_report report{};
    statistics::take_exit_figures(report.figures);
    report.has_free_range = sizeof(void*) == 4 && largest_free_range(report.largest_free_range);
    statistics::write_exit_report(report, statistics::report_sink{write_to_descriptor, &fd});
}

}  // namespace vellum::preload
