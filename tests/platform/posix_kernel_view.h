// The kernel's own view of the test process's address space, read through
// the C++ library (never through the layer under test): the mapping list,
// and the region a query should report from it.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/address_space.h"

namespace vellum::platform::kernel_view {

struct kernel_mapping {
    std::uint64_t start;
    std::uint64_t end;
    std::string perms;
};

inline std::vector<kernel_mapping> kernel_mappings() {
    std::vector<kernel_mapping> out;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        kernel_mapping m{};
        const std::size_t dash = line.find('-');
        const std::size_t space = line.find(' ');
        m.start = std::stoull(line.substr(0, dash), nullptr, 16);
        m.end = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
        m.perms = line.substr(space + 1, 4);
        out.push_back(m);
    }
    return out;
}

// The run that holds at as the mapping list shows it: a free gap up to the
// next mapping (its head up to a granule boundary when it begins off one),
// or a stretch of back-to-back mappings, with everything below the mappable
// floor taken.
inline region_info kernel_run(address at) {
    constexpr std::uint64_t page = 4096;
    constexpr std::uint64_t granule = 65536;
    const std::uint64_t base = at & ~(page - 1);
    std::uint64_t end = address_space_limit();
    bool taken = at < lowest_mappable_address();
    std::uint64_t taken_end = lowest_mappable_address();
    for (const kernel_mapping& m : kernel_mappings()) {
        if (m.end <= at) {
            continue;
        }
        if (!taken && m.start > at) {
            end = m.start;
            break;
        }
        if (taken && m.start > taken_end) {
            break;
        }
        taken = true;
        taken_end = m.end > taken_end ? m.end : taken_end;
    }
    if (taken) {
        end = taken_end;
    } else {
        const std::uint64_t boundary = (base + granule - 1) & ~(granule - 1);
        if (boundary != base && boundary < end) {
            end = boundary;
        }
    }
    return region_info{static_cast<address>(base), static_cast<std::uint32_t>(end - base), !taken};
}

}  // namespace vellum::platform::kernel_view
