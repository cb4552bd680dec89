// The real POSIX platform layer, checked against what the kernel itself
// reports: /proc/self/maps, the process's size and mincore.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/address_space.h"
#include "tests/entry/malloc_probe.h"
#include "tests/platform/posix_kernel_view.h"
#include "vm/pages.h"

namespace vellum::platform {
namespace {

constexpr std::uint32_t PAGE = 4096;
constexpr std::uint32_t GRANULE = 65536;

using kernel_view::kernel_mapping;
using kernel_view::kernel_mappings;

// The permissions of every page of [at, at + size) as the kernel lists them,
// "" for a page no mapping covers.
std::vector<std::string> page_permissions(address at, std::uint32_t size) {
    const std::vector<kernel_mapping> maps = kernel_mappings();
    std::vector<std::string> out;
    for (std::uint64_t p = at; p < std::uint64_t{at} + size; p += PAGE) {
        std::string perms;
        for (const kernel_mapping& m : maps) {
            if (m.start <= p && p < m.end) {
                perms = m.perms;
            }
        }
        out.push_back(perms);
    }
    return out;
}

bool wholly_unmapped(address at, std::uint32_t size) {
    for (const std::string& perms : page_permissions(at, size)) {
        if (!perms.empty()) {
            return false;
        }
    }
    return true;
}

// The process's virtual size in bytes, read without the heap.
std::uint64_t virtual_size() {
    char text[128] = {};
    const int fd = open("/proc/self/statm", O_RDONLY);
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    EXPECT_GT(n, 0);
    return std::strtoull(text, nullptr, 10) * PAGE;
}

unsigned resident_pages(address at, std::uint32_t size) {
    std::vector<unsigned char> vec(size / PAGE);
    EXPECT_EQ(mincore(to_pointer(at), size, vec.data()), 0) << std::strerror(errno);
    unsigned n = 0;
    for (unsigned char v : vec) {
        n += v & 1;
    }
    return n;
}

unsigned char* bytes(address a) { return static_cast<unsigned char*>(to_pointer(a)); }

// A free, granule-aligned run of at least size bytes, found by walking the
// region queries from the bottom of the address space.
address free_run(std::uint32_t size) {
    region_info info{};
    address at = 0;
    while (query_region(at, info)) {
        if (info.free && info.base % GRANULE == 0 && info.size >= size) {
            return info.base;
        }
        at = info.base + info.size;
        if (at == 0) {
            break;
        }
    }
    ADD_FAILURE() << "no free run of " << size << " bytes";
    return 0;
}

// --- Reservations ---------------------------------------------------------------

TEST(PosixReserve, AtAnAddressIsPlacedThereInaccessible) {
    const address want = free_run(4 * GRANULE);
    ASSERT_NE(want, 0u);
    ASSERT_EQ(reserve(want, 4 * GRANULE), want);
    EXPECT_EQ(last_error(), error::none);
    for (const std::string& perms : page_permissions(want, 4 * GRANULE)) {
        EXPECT_EQ(perms, "---p");
    }
    EXPECT_TRUE(release(want));
    EXPECT_TRUE(wholly_unmapped(want, 4 * GRANULE));
}

TEST(PosixReserve, AnywhereIsAlignedAndTrimmedToTheSizeAsked) {
    ASSERT_TRUE(release(reserve(0, GRANULE)));  // the layer's own table is set up
    for (const std::uint32_t size : {GRANULE, 3 * GRANULE, 40 * GRANULE}) {
        const std::uint64_t before = virtual_size();
        const address base = reserve(0, size);
        const std::uint64_t after = virtual_size();
        ASSERT_NE(base, 0u) << size;
        EXPECT_EQ(base % GRANULE, 0u) << size;
        EXPECT_EQ(after - before, size) << size;
        for (const std::string& perms : page_permissions(base, size)) {
            EXPECT_EQ(perms, "---p");
        }
        EXPECT_TRUE(release(base));
        EXPECT_EQ(virtual_size(), before) << size;
    }
}

TEST(PosixReserve, ClashIsAddressNotFree) {
    const address ours = reserve(0, 2 * GRANULE);
    ASSERT_NE(ours, 0u);
    EXPECT_EQ(reserve(ours, GRANULE), 0u);
    EXPECT_EQ(last_error(), error::address_not_free);
    EXPECT_EQ(reserve(ours + GRANULE, 2 * GRANULE), 0u);
    EXPECT_EQ(last_error(), error::address_not_free);

    // A mapping made by someone else clashes just the same.
    const address theirs = free_run(GRANULE);
    ASSERT_EQ(mmap(to_pointer(theirs + PAGE), PAGE, PROT_READ,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0),
              to_pointer(theirs + PAGE));
    EXPECT_EQ(reserve(theirs, GRANULE), 0u);
    EXPECT_EQ(last_error(), error::address_not_free);
    EXPECT_EQ(page_permissions(theirs, 2 * PAGE), (std::vector<std::string>{"", "r--p"}));
    munmap(to_pointer(theirs + PAGE), PAGE);
    EXPECT_TRUE(release(ours));
}

TEST(PosixReserve, SizeZeroIsRefused) {
    EXPECT_EQ(reserve(0, 0), 0u);
    EXPECT_EQ(last_error(), error::other);
}

// The layer remembers every extent; thousands of them outgrow its first table.
TEST(PosixReserve, ManyReservationsAreAllReleasedWhole) {
    const std::uint64_t before = virtual_size();
    std::vector<address> bases;
    for (int i = 0; i < 3000; ++i) {
        const address b = reserve(0, GRANULE);
        ASSERT_NE(b, 0u) << i;
        bases.push_back(b);
    }
    EXPECT_EQ(std::set<address>(bases.begin(), bases.end()).size(), bases.size());
    for (address b : bases) {
        EXPECT_TRUE(release(b));
    }
    EXPECT_LE(virtual_size(), before + 1024 * 1024);  // the table's and the test's own pages may stay
    EXPECT_FALSE(release(bases.front()));
}

// --- Commit and decommit ----------------------------------------------------------

// A commit in the newest reservation opens the rest of it as well, so that
// the break's later commits there cost no system call; the pages below stay
// inaccessible, and an older reservation gets the pages asked and no more.
TEST(PosixCommit, CommitMakesPagesReadWrite) {
    const address older = reserve(0, GRANULE);
    const address base = reserve(0, GRANULE);
    ASSERT_NE(older, 0u);
    ASSERT_NE(base, 0u);
    ASSERT_EQ(commit(base + PAGE, 2 * PAGE), base + PAGE);
    std::vector<std::string> expected(GRANULE / PAGE, "rw-p");
    expected[0] = "---p";
    EXPECT_EQ(page_permissions(base, GRANULE), expected);
    std::memset(bytes(base + PAGE), 0x3C, GRANULE - PAGE);
    EXPECT_EQ(resident_pages(base, GRANULE), GRANULE / PAGE - 1);

    ASSERT_EQ(commit(older + PAGE, 2 * PAGE), older + PAGE);
    EXPECT_EQ(page_permissions(older, 4 * PAGE), (std::vector<std::string>{"---p", "rw-p", "rw-p", "---p"}));
    EXPECT_TRUE(release(older));
    EXPECT_TRUE(release(base));
}

// The pages the layer takes to be read-write already must really be: after
// a decommit anywhere in the opened run, after a release and a reservation
// at the same address, a commit still leaves every page asked writable.
TEST(PosixCommit, CommitAfterDecommitOrReuseIsReadWrite) {
    struct step {
        const char* what;
        std::uint32_t hole_page;  // first decommitted page
        std::uint32_t hole_pages;
        std::uint32_t commit_page;  // the commit that follows
        std::uint32_t commit_pages;
    };
    const step steps[] = {
        {"hole at the run's start", 0, 4, 0, 4},
        {"hole in the middle, commit inside it", 4, 4, 5, 2},
        {"hole in the middle, commit above it", 4, 4, 9, 3},
        {"hole up to the end, commit over its edge", 8, 8, 6, 6},
        {"the whole reservation", 0, 16, 3, 1},
    };
    for (const step& s : steps) {
        const address base = reserve(0, GRANULE);
        ASSERT_NE(base, 0u) << s.what;
        ASSERT_EQ(commit(base, PAGE), base) << s.what;
        ASSERT_TRUE(decommit(base + s.hole_page * PAGE, s.hole_pages * PAGE)) << s.what;
        const address at = base + s.commit_page * PAGE;
        ASSERT_EQ(commit(at, s.commit_pages * PAGE), at) << s.what;
        for (const std::string& perms : page_permissions(at, s.commit_pages * PAGE)) {
            EXPECT_EQ(perms, "rw-p") << s.what;
        }
        std::memset(bytes(at), 0x7E, s.commit_pages * PAGE);
        EXPECT_TRUE(release(base)) << s.what;

        ASSERT_EQ(reserve(base, GRANULE), base) << s.what;
        EXPECT_EQ(page_permissions(base, PAGE), (std::vector<std::string>{"---p"})) << s.what;
        ASSERT_EQ(commit(at, PAGE), at) << s.what;
        std::memset(bytes(at), 0x11, PAGE);
        EXPECT_EQ(bytes(at)[PAGE - 1], 0x11) << s.what;
        EXPECT_TRUE(release(base)) << s.what;
    }
}

TEST(PosixCommit, DecommitDropsContentsAndResidentPages) {
    constexpr std::uint32_t size = 16 * PAGE;
    const address base = reserve(0, GRANULE);
    ASSERT_EQ(commit(base, size), base);
    std::memset(bytes(base), 0x5A, size);
    EXPECT_EQ(resident_pages(base, size), size / PAGE);
    ASSERT_TRUE(decommit(base + 4 * PAGE, 8 * PAGE));
    EXPECT_EQ(resident_pages(base, size), 8u);
    EXPECT_EQ(page_permissions(base + 4 * PAGE, PAGE), (std::vector<std::string>{"---p"}));
    ASSERT_EQ(commit(base, size), base);
    EXPECT_EQ(bytes(base)[4 * PAGE - 1], 0x5A);
    EXPECT_EQ(bytes(base)[4 * PAGE], 0);
    EXPECT_EQ(bytes(base)[12 * PAGE - 1], 0);
    EXPECT_EQ(bytes(base)[12 * PAGE], 0x5A);
    EXPECT_TRUE(release(base));
}

TEST(PosixCommit, CommitOutsideAnyMappingFails) {
    const address base = reserve(0, GRANULE);
    ASSERT_TRUE(release(base));
    EXPECT_EQ(commit(base, PAGE), 0u);
}

// --- Region queries -----------------------------------------------------------------

TEST(PosixQuery, AddressZeroIsTakenAndTheLimitIsPastTheSpace) {
    region_info info{};
    ASSERT_TRUE(query_region(0, info));
    EXPECT_FALSE(info.free);
    EXPECT_EQ(info.base, 0u);
    EXPECT_GE(info.size, PAGE);

    const std::uint64_t limit = address_space_limit();
    EXPECT_EQ(limit % PAGE, 0u);
    EXPECT_FALSE(query_region(static_cast<address>(limit), info));
    EXPECT_FALSE(query_region(0xFFFFFFFFu, info));
    ASSERT_TRUE(query_region(static_cast<address>(limit - 1), info));
    EXPECT_EQ(info.base, limit - PAGE);
    // The kernel agrees: the last page below the limit exists, the limit not.
    EXPECT_EQ(mmap(to_pointer(static_cast<address>(limit)), PAGE, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0),
              MAP_FAILED);
}

TEST(PosixQuery, RunsFollowTheKernelsMappingList) {
    const address base = reserve(0, 3 * GRANULE);
    ASSERT_NE(base, 0u);
    ASSERT_TRUE(release(base));
    // [base, base + 3 granules) is free now; put one page at its start.
    ASSERT_EQ(
        mmap(to_pointer(base), PAGE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0),
        to_pointer(base));
    region_info info{};
    ASSERT_TRUE(query_region(base + 100, info));
    EXPECT_EQ(info.base, base);
    EXPECT_FALSE(info.free);
    EXPECT_GE(info.size, PAGE);

    // The free gap begins off a granule boundary: its head is reported up to
    // the boundary, the aligned rest as a run of its own.
    ASSERT_TRUE(query_region(base + PAGE + 1, info));
    EXPECT_TRUE(info.free);
    EXPECT_EQ(info.base, base + PAGE);
    EXPECT_EQ(info.size, GRANULE - PAGE);
    ASSERT_TRUE(query_region(base + GRANULE, info));
    EXPECT_TRUE(info.free);
    EXPECT_EQ(info.base, base + GRANULE);
    EXPECT_GE(info.size, 2 * GRANULE);
    EXPECT_TRUE(wholly_unmapped(base + GRANULE, info.size < 64 * GRANULE ? info.size : 64 * GRANULE));
    munmap(to_pointer(base), PAGE);
}

// Every run the queries report, from 0 to the limit, agrees with the kernel:
// free runs hold no mapped page, taken runs begin inside a mapping.
TEST(PosixQuery, AWalkOverTheWholeSpaceAgreesWithTheKernel) {
    const std::vector<kernel_mapping> maps = kernel_mappings();
    auto mapped = [&maps](std::uint64_t a) {
        for (const kernel_mapping& m : maps) {
            if (m.start <= a && a < m.end) {
                return true;
            }
        }
        return false;
    };
    region_info info{};
    std::uint64_t at = lowest_mappable_address();
    unsigned runs = 0;
    while (at < address_space_limit() && query_region(static_cast<address>(at), info)) {
        ++runs;
        ASSERT_EQ(info.base, at);
        ASSERT_GT(info.size, 0u);
        EXPECT_EQ(mapped(at), !info.free) << std::hex << at;
        if (info.free) {
            EXPECT_FALSE(mapped(at + info.size - 1)) << std::hex << at;
        } else {
            EXPECT_TRUE(mapped(at + info.size - 1)) << std::hex << at;
        }
        at += info.size;
    }
    EXPECT_EQ(at, address_space_limit());
    EXPECT_GE(runs, 3u);
}

// --- Mappings -------------------------------------------------------------------------

TEST(PosixMap, MapIsReadWriteAndUnmapRemovesItFromTheMappingList) {
    constexpr std::uint32_t size = 5 * PAGE;
    const address base = map(size);
    ASSERT_NE(base, 0u);
    for (const std::string& perms : page_permissions(base, size)) {
        EXPECT_EQ(perms, "rw-p");
    }
    std::memset(bytes(base), 0x11, size);
    ASSERT_TRUE(unmap(base));
    EXPECT_TRUE(wholly_unmapped(base, size));
    EXPECT_FALSE(unmap(base));
}

TEST(PosixMap, MapPagesAndUnmapPagesOverTheRealLayer) {
    const std::uint32_t size = 64 * PAGE;
    const std::uint32_t base = map_pages(size);
    ASSERT_NE(base, 0xFFFFFFFFu);
    ASSERT_NE(base, 0u);
    bytes(base)[size - 1] = 1;
    EXPECT_EQ(unmap_pages(base, 1), 0);  // the size passed does not matter
    EXPECT_TRUE(wholly_unmapped(base, size));
    EXPECT_EQ(unmap_pages(base, size), -1);
}

TEST(PosixMap, SizeZeroIsRefused) { EXPECT_EQ(map(0), 0u); }

// --- Records, geometry, errno ----------------------------------------------------------

TEST(PosixRecords, RecordsAreDistinctWritableAndReused) {
    constexpr int count = 5000;  // more than one pool block
    std::vector<void*> records;
    for (int i = 0; i < count; ++i) {
        void* r = record_alloc(20);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(r) % 8, 0u);
        std::memset(r, i & 0xFF, 20);
        records.push_back(r);
    }
    EXPECT_EQ(std::set<void*>(records.begin(), records.end()).size(), records.size());
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(*static_cast<unsigned char*>(records[i]), i & 0xFF);
    }
    for (void* r : records) {
        EXPECT_TRUE(record_free(r));
    }
    EXPECT_EQ(record_alloc(1000), nullptr);
}

TEST(PosixRecords, FreedRecordsAreReused) {
    record_free(record_alloc(20));
    const std::uint64_t before = virtual_size();
    for (int i = 0; i < 100000; ++i) {
        void* r = record_alloc(20);
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(record_free(r));
    }
    EXPECT_EQ(virtual_size(), before);
}

TEST(PosixSystem, GeometryAndErrno) {
    EXPECT_EQ(page_size(), static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(granularity(), GRANULE);
    errno = 0;
    set_errno(ENOMEM);
    EXPECT_EQ(errno, ENOMEM);
}

// The layer lives below the heap it serves: none of its calls, the region
// query's reading of the mapping list included, goes through malloc.
TEST(PosixSystem, NoCallOfTheLayerUsesMalloc) {
    std::vector<void*> records(2000);
    test::arm_probe(0);
    const address r = reserve(0, 2 * GRANULE);
    commit(r, PAGE);
    region_info info{};
    query_region(r, info);
    query_region(0, info);
    decommit(r, PAGE);
    release(r);
    unmap(map(PAGE));
    for (void*& rec : records) {
        rec = record_alloc(20);
    }
    for (void* rec : records) {
        record_free(rec);
    }
    page_size();
    granularity();
    last_error();
    set_errno(0);
    const unsigned malloc_calls = test::probe.malloc_calls;
    const unsigned free_calls = test::probe.free_calls;
    test::disarm_probe();
    EXPECT_EQ(malloc_calls, 0u);
    EXPECT_EQ(free_calls, 0u);
}

}  // namespace
}  // namespace vellum::platform
