// dlmalloc and dlfree end to end in the real VellumNew.dll under Windows
// (Wine), checked against what VirtualQuery reports of the address space.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "../support/check.h"
#include "VellumNew.h"

namespace {

using vellum::test_support::check;
using vellum::test_support::failures;

// PAGE is the unit in which memory is committed, GRANULARITY the alignment at which Windows places
// a new reservation.
constexpr SIZE_T PAGE = 4096;
constexpr SIZE_T GRANULARITY = 65536;

// Starts from zeros so that a failed query gives State 0, which is none of MEM_COMMIT, MEM_RESERVE
// and MEM_FREE.
MEMORY_BASIC_INFORMATION query(const void* at) {
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(at, &info, sizeof info);
    return info;
}

// The byte depends on the address as well as the index, so neighbouring blocks do not share one
// fill value that would hide an overlap. Writer and checker must pass the same block pointer.
std::uint8_t pattern(const void* block, std::uint32_t i) {
    const auto a = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block)) + i;
    return static_cast<std::uint8_t>((a * 2654435761u) >> 24);
}

// The first block comes from the first page of a fresh 64 KiB range.
void first_block_is_a_range_base_plus_8() {
    // This holds only for the first allocation of the process, so main must run this test before
    // the others.
    char* p = static_cast<char*>(dlmalloc(100));
    check(p != nullptr, "first dlmalloc(100) returns a block");
    const MEMORY_BASIC_INFORMATION info = query(p);
    check(info.AllocationBase == p - 8, "the first block is the base of its reservation plus 8");
    check(reinterpret_cast<std::uintptr_t>(p - 8) % GRANULARITY == 0,
          "the reservation is granularity-aligned");
    // RegionSize counts the pages in a row with the same state, so it equals one page only if the
    // second page is not committed as well.
    check(info.State == MEM_COMMIT && info.BaseAddress == p - 8 && info.RegionSize == PAGE,
          "exactly one page of the range is committed");
    const MEMORY_BASIC_INFORMATION next = query(p - 8 + PAGE);
    check(next.State == MEM_RESERVE && next.AllocationBase == p - 8,
          "the rest of the range is only reserved");
    dlfree(p);
}

void mixed_workload_keeps_every_byte() {
    // The fixed seed repeats the same sequence of sizes and choices on every run.
    std::mt19937 rng(7);
    struct block {
        std::uint8_t* p;
        std::uint32_t size;
    };
    std::vector<block> live;
    bool intact = true;
    bool all_served = true;
    for (int step = 0; step < 20000; ++step) {
        // An empty list forces an allocation and 500 live blocks force a release. In between, 55
        // steps in 100 allocate, so the list tends to grow.
        if (live.empty() || (live.size() < 500 && rng() % 100 < 55)) {
            const std::uint32_t pick = rng() % 100;
            // About 75 in 100 sizes are below 200 bytes, 22 below 20000 and 3 below 2000000, and 0
            // can occur.
            const std::uint32_t size = pick < 75 ? rng() % 200 : pick < 97 ? rng() % 20000 : rng() % 2000000;
            auto* p = static_cast<std::uint8_t*>(dlmalloc(size));
            if (p == nullptr || reinterpret_cast<std::uintptr_t>(p) % 8 != 0) {
                all_served = false;
                break;
            }
            for (std::uint32_t i = 0; i < size; ++i) {
                p[i] = pattern(p, i);
            }
            live.push_back({p, size});
        } else {
            const std::size_t k = rng() % live.size();
            // Copied out first, because the next lines overwrite the entry with the last one to
            // remove it without shifting the rest.
            const block b = live[k];
            for (std::uint32_t i = 0; i < b.size && intact; ++i) {
                intact = b.p[i] == pattern(b.p, i);
            }
            live[k] = live.back();
            live.pop_back();
            dlfree(b.p);
        }
    }
    for (const block& b : live) {
        dlfree(b.p);
    }
    check(all_served, "every block of the mixed workload was served, 8-aligned");
    check(intact, "every block of the mixed workload kept its bytes");
}

// A release that merges a large block into the top chunk gives its pages back.
void trimming_decommits_pages() {
    // 0x3F000 is 258048 bytes, or 63 pages.
    constexpr unsigned int BIG = 0x3F000;  // below the mapping threshold
    char* big = static_cast<char*>(dlmalloc(BIG));
    check(big != nullptr, "a large block from the break");
    for (unsigned int i = 0; i < BIG; i += PAGE) {
        big[i] = 1;
    }
    // Far from the block's start, so it can be given back even if the top chunk keeps some pages
    // at its low end.
    char* probe = big + BIG - PAGE;  // a page in the block's far end
    check(query(probe).State == MEM_COMMIT, "the large block is committed");
    dlfree(big);
    check(query(probe).State != MEM_COMMIT, "the release trimmed the block's pages");
}

void a_released_mapped_chunk_leaves_the_address_space() {
    char* p = static_cast<char*>(dlmalloc(0x50000));
    check(p != nullptr, "a block with a mapping of its own");
    check(query(p).State == MEM_COMMIT, "the mapped block is committed");
    // A remainder of 8 puts the start of the chunk, 8 bytes before p, on a 64 KiB boundary.
    check(reinterpret_cast<std::uintptr_t>(p) % GRANULARITY == 8, "a mapping's chunk starts at its base");
    dlfree(p);
    // VirtualQuery only inspects the address and does not read the memory there, so asking about a
    // released block is allowed.
    check(query(p).State == MEM_FREE, "the mapping is gone after its release");
}

}  // namespace

int main() {
    first_block_is_a_range_base_plus_8();
    mixed_workload_keeps_every_byte();
    trimming_decommits_pages();
    a_released_mapped_chunk_leaves_the_address_space();
    std::printf("%s: %d failure(s)\n", failures == 0 ? "PASSED" : "FAILED", failures);
    return failures == 0 ? 0 : 1;
}
