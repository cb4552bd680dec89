// dlmalloc and dlfree end to end over the real POSIX platform layer, checked
// against the kernel's view: the mapping list and page residency.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "heap/heap_check.h"
#include "heap/heap_state.h"
#include "include/VellumNew.h"
#include "vm/break.h"

namespace {

constexpr std::uint32_t PAGE = 4096;
constexpr std::uint32_t GRANULARITY = 65536;

std::uint32_t address(const void* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

// The permissions of the mapping that holds at, from /proc/self/maps ("" when
// no mapping holds it), and the mapping's end.
std::string mapping_at(std::uint32_t at, std::uint32_t* end = nullptr) {
    FILE* maps = std::fopen("/proc/self/maps", "r");
    char line[512];
    std::string found;
    while (maps != nullptr && std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long long lo = 0, hi = 0;
        char perms[8] = {};
        if (std::sscanf(line, "%llx-%llx %7s", &lo, &hi, perms) == 3 && lo <= at && at < hi) {
            found = perms;
            if (end != nullptr) {
                *end = static_cast<std::uint32_t>(hi);
            }
            break;
        }
    }
    if (maps != nullptr) {
        std::fclose(maps);
    }
    return found;
}

bool resident(const void* page) {
    unsigned char vec = 0;
    void* aligned =
        reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(page) & ~std::uintptr_t{PAGE - 1});
    return mincore(aligned, PAGE, &vec) == 0 && (vec & 1) != 0;
}

// The layer opens the rest of the newest reservation with the break's first
// commit there, but only the page the heap committed holds memory.
TEST(end_to_end, the_first_block_is_a_range_base_plus_8_with_one_page_committed) {
    if (vellum::the_heap.fast_limit != 0) {
        GTEST_SKIP() << "the heap was used before this test in this process";
    }
    char* p = static_cast<char*>(dlmalloc(100));
    ASSERT_NE(p, nullptr);
    const std::uint32_t base = address(p) - 8;
    EXPECT_EQ(base % GRANULARITY, 0u);
    EXPECT_EQ(vellum::newest_region->commit_top, base + PAGE);
    EXPECT_EQ(vellum::newest_region->reserve_top, base + GRANULARITY);
    EXPECT_EQ(mapping_at(base).substr(0, 3), "rw-");
    EXPECT_TRUE(resident(p));
    for (std::uint32_t page = base + PAGE; page < base + GRANULARITY; page += PAGE) {
        EXPECT_FALSE(resident(reinterpret_cast<void*>(static_cast<std::uintptr_t>(page))))
            << std::hex << page;
    }
    dlfree(p);
}

// The layer's probes fail on purpose (the top of the address space, pages
// that no mapping holds, a reservation that clashes); none of that may show
// in errno after a call that succeeds.
constexpr int UNTOUCHED = EDOM;

TEST(end_to_end, the_first_small_allocation_leaves_errno_as_it_was) {
    if (vellum::the_heap.fast_limit != 0) {
        GTEST_SKIP() << "the heap was used before this test in this process";
    }
    errno = UNTOUCHED;
    void* p = dlmalloc(24);
    EXPECT_EQ(errno, UNTOUCHED);
    ASSERT_NE(p, nullptr);
    errno = UNTOUCHED;
    dlfree(p);
    EXPECT_EQ(errno, UNTOUCHED);
}

TEST(end_to_end, growth_and_release_leave_errno_as_it_was) {
    dlfree(dlmalloc(16));
    struct step {
        const char* what;
        void (*run)(std::vector<void*>& live);
    };
    const step steps[] = {
        {"the break grows over many ranges",
         [](std::vector<void*>& live) {
             for (int i = 0; i < 40; ++i) {
                 live.push_back(dlmalloc(0x30000));
             }
         }},
        {"the break grows past a foreign page in its way",
         [](std::vector<void*>& live) {
             const std::uint32_t in_the_way = vellum::newest_region->reserve_top + 4 * PAGE;
             ASSERT_EQ(mmap(reinterpret_cast<void*>(static_cast<std::uintptr_t>(in_the_way)), PAGE, PROT_READ,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0),
                       reinterpret_cast<void*>(static_cast<std::uintptr_t>(in_the_way)));
             live.push_back(dlmalloc(0x30000));
             live.push_back(dlmalloc(0x30000));
         }},
        {"a block gets a mapping of its own",
         [](std::vector<void*>& live) { live.push_back(dlmalloc(0x80000)); }},
        {"everything is released and trimmed",
         [](std::vector<void*>& live) {
             for (void* p : live) {
                 dlfree(p);
             }
             live.clear();
         }},
    };
    std::vector<void*> live;
    for (const step& s : steps) {
        errno = UNTOUCHED;
        s.run(live);
        EXPECT_EQ(errno, UNTOUCHED) << s.what;
        for (void* p : live) {
            ASSERT_NE(p, nullptr) << s.what;
        }
    }
    const vellum::heap_check_result r = vellum::check_heap(nullptr, 0, true);
    EXPECT_TRUE(r.ok) << r.broken << " at 0x" << std::hex << r.address;
}

// The heap's address space ends where its newest reservation does: a write
// just past it faults when nothing else is mapped there.
TEST(end_to_end, a_write_past_the_reservation_faults) {
    char* p = static_cast<char*>(dlmalloc(100));
    ASSERT_NE(p, nullptr);
    const std::uint32_t reserve_end = vellum::newest_region->reserve_top;
    if (!mapping_at(reserve_end).empty()) {
        dlfree(p);
        GTEST_SKIP() << "another mapping follows the reservation";
    }
    volatile char* past = reinterpret_cast<char*>(static_cast<std::uintptr_t>(reserve_end));
    EXPECT_DEATH(past[0] = 1, "");
    dlfree(p);
}

TEST(end_to_end, a_mixed_workload_keeps_every_byte) {
    std::mt19937 rng(11);
    struct block {
        std::uint8_t* p;
        std::uint32_t size;
        std::uint8_t seed;
    };
    std::vector<block> live;
    for (int step = 0; step < 30000; ++step) {
        if (live.empty() || (live.size() < 600 && rng() % 100 < 55)) {
            const std::uint32_t pick = rng() % 100;
            const std::uint32_t size = pick < 75 ? rng() % 200 : pick < 97 ? rng() % 20000 : rng() % 3000000;
            auto* p = static_cast<std::uint8_t*>(dlmalloc(size));
            ASSERT_NE(p, nullptr) << "step " << step;
            const auto seed = static_cast<std::uint8_t>(rng());
            std::memset(p, seed, size);
            live.push_back({p, size, seed});
        } else {
            const std::size_t k = rng() % live.size();
            const block b = live[k];
            for (std::uint32_t i = 0; i < b.size; ++i) {
                ASSERT_EQ(b.p[i], b.seed) << "step " << step << " offset " << i;
            }
            live[k] = live.back();
            live.pop_back();
            dlfree(b.p);
        }
    }
    std::vector<const void*> pointers;
    for (const block& b : live) {
        pointers.push_back(b.p);
    }
    const vellum::heap_check_result r =
        vellum::check_heap(pointers.data(), static_cast<int>(pointers.size()), true);
    EXPECT_TRUE(r.ok) << r.broken << " at 0x" << std::hex << r.address;
    for (const block& b : live) {
        dlfree(b.p);
    }
}

TEST(end_to_end, a_release_that_trims_gives_its_pages_back) {
    constexpr unsigned int BIG = 0x3F000;
    char* big = static_cast<char*>(dlmalloc(BIG));
    ASSERT_NE(big, nullptr);
    std::memset(big, 1, BIG);
    const char* probe = big + BIG - PAGE;
    ASSERT_TRUE(resident(probe));
    dlfree(big);
    EXPECT_FALSE(resident(probe));
    EXPECT_NE(mapping_at(address(probe)).substr(0, 3), "rw-");
}

TEST(end_to_end, a_released_mapped_chunk_leaves_the_address_space) {
    char* p = static_cast<char*>(dlmalloc(0x50000));
    ASSERT_NE(p, nullptr);
    std::memset(p, 2, 0x50000);
    EXPECT_EQ(mapping_at(address(p)).substr(0, 3), "rw-");
    dlfree(p);
    EXPECT_EQ(mapping_at(address(p)), "");
}

TEST(end_to_end, refused_requests_set_enomem) {
    errno = 0;
    EXPECT_EQ(dlmalloc(0xFFFFFFF0u), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    errno = 0;
    EXPECT_EQ(dlmalloc(0xC0000000u), nullptr);  // more than a 32-bit process can map
    EXPECT_EQ(errno, ENOMEM);
}

}  // namespace
