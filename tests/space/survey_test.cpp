// The survey against mappings made here: each shows with its state and
// kind, the walk covers the whole space in order, and the summary's largest
// free range can really be mapped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "products/space/space_survey.h"

namespace {

namespace space = vellum::space;

constexpr std::size_t PAGE = 4096;
constexpr std::size_t ROOMY = space::ROOMY_RANGE_SIZE;

struct seen_region {
    space::region r;
    std::string name;
};

bool keep_region(void* context, const space::region& r) {
    static_cast<std::vector<seen_region>*>(context)->push_back({r, r.name != nullptr ? r.name : ""});
    return true;
}

// The walk is taken into a vector reserved beforehand, so that the walk
// itself maps nothing new while it runs.
std::vector<seen_region> walk() {
    std::vector<seen_region> regions;
    regions.reserve(16384);
    EXPECT_TRUE(space::walk_address_space(keep_region, &regions));
    return regions;
}

const seen_region* region_at(const std::vector<seen_region>& regions, std::uint64_t address) {
    for (const seen_region& s : regions) {
        if (address >= s.r.base && address - s.r.base < s.r.size) {
            return &s;
        }
    }
    return nullptr;
}

std::uint64_t address_of(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

TEST(Survey, RegionsCoverTheWholeSpaceInOrder) {
    const std::vector<seen_region> regions = walk();
    ASSERT_FALSE(regions.empty());
    std::uint64_t at = 0;
    for (const seen_region& s : regions) {
        EXPECT_EQ(s.r.base, at);
        EXPECT_GT(s.r.size, 0u);
        at = s.r.base + s.r.size;
    }
    EXPECT_EQ(at, space::ADDRESS_SPACE_END);
}

TEST(Survey, MappingsShowWithTheirStateAndKind) {
    void* reserved = mmap(nullptr, 3 * PAGE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    void* committed = mmap(nullptr, 5 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const int fd = open("/proc/self/exe", O_RDONLY);
    ASSERT_GE(fd, 0);
    void* file = mmap(nullptr, PAGE, PROT_READ, MAP_PRIVATE, fd, 0);
    ASSERT_NE(reserved, MAP_FAILED);
    ASSERT_NE(committed, MAP_FAILED);
    ASSERT_NE(file, MAP_FAILED);
    const int on_stack = 0;

    const std::vector<seen_region> regions = walk();
    const seen_region* r = region_at(regions, address_of(reserved));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->r.state, space::region_state::reserved);
    EXPECT_EQ(r->r.kind, space::region_kind::private_memory);
    r = region_at(regions, address_of(committed));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->r.state, space::region_state::committed);
    EXPECT_EQ(r->r.kind, space::region_kind::private_memory);
    // The program's own file is an image; a mapping of it beside its
    // code is of the same file, so it counts as a piece of the image too.
    r = region_at(regions, address_of(file));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->r.state, space::region_state::committed);
    EXPECT_EQ(r->r.kind, space::region_kind::image);
    EXPECT_NE(r->name.find("space_tests"), std::string::npos) << r->name;
    r = region_at(regions, reinterpret_cast<std::uintptr_t>(&std::memcpy));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->r.kind, space::region_kind::image);
    EXPECT_NE(r->name.find("libc"), std::string::npos) << r->name;
    r = region_at(regions, address_of(&on_stack));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->r.kind, space::region_kind::stack);
    EXPECT_EQ(r->name, "[stack]");

    munmap(file, PAGE);
    close(fd);
    munmap(committed, 5 * PAGE);
    munmap(reserved, 3 * PAGE);
}

TEST(Survey, AFileMappingIsAMappedFile) {
    char path[] = "/tmp/vellum-survey-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, PAGE), 0);
    void* file = mmap(nullptr, PAGE, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(file, MAP_FAILED);
    const std::vector<seen_region> regions = walk();
    const seen_region* r = region_at(regions, address_of(file));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->r.kind, space::region_kind::mapped_file);
    EXPECT_EQ(r->name, path);
    munmap(file, PAGE);
    close(fd);
    unlink(path);
}

// A hole of exactly 64 KiB between two reservations is one roomy free range
// more; one a page short of it is not.
TEST(Survey, HolesCountAsRoomyFromSixtyFourKiB) {
    struct hole_case {
        std::size_t hole;
        unsigned more_roomy;
    };
    for (const hole_case& c : {hole_case{ROOMY, 1}, hole_case{ROOMY - PAGE, 0}}) {
        const std::size_t whole = 2 * ROOMY + c.hole;
        char* base = static_cast<char*>(mmap(nullptr, whole, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(base, MAP_FAILED);
        space::space_summary before{};
        ASSERT_TRUE(space::survey_address_space(before));
        ASSERT_EQ(munmap(base + ROOMY, c.hole), 0);
        space::space_summary after{};
        ASSERT_TRUE(space::survey_address_space(after));
        EXPECT_EQ(after.roomy_free_ranges, before.roomy_free_ranges + c.more_roomy) << c.hole;
        EXPECT_EQ(after.free_total, before.free_total + c.hole);
        EXPECT_EQ(after.held + c.hole, before.held);
        munmap(base, ROOMY);
        munmap(base + ROOMY + c.hole, ROOMY);
    }
}

TEST(Survey, SummaryAddsUpTheWalk) {
    // The walk's vector is made first, so that both see the same mappings.
    const std::vector<seen_region> regions = walk();
    space::space_summary s{};
    ASSERT_TRUE(space::survey_address_space(s));
    std::uint64_t free_total = 0;
    std::uint64_t largest = 0;
    for (const seen_region& r : regions) {
        if (r.r.state == space::region_state::free) {
            free_total += r.r.size;
            largest = r.r.size > largest ? r.r.size : largest;
        }
    }
    EXPECT_EQ(s.free_total, free_total);
    EXPECT_EQ(s.largest_free_size, largest);
    EXPECT_EQ(s.free_total + s.held + s.out_of_reach, space::ADDRESS_SPACE_END);
}

// The largest free range is free indeed: a mapping placed there, of its
// whole size, fits, and the next survey finds a smaller largest range.
TEST(Survey, TheLargestFreeRangeCanBeMappedWhole) {
    space::space_summary s{};
    ASSERT_TRUE(space::survey_address_space(s));
    ASSERT_GT(s.largest_free_size, 0u);
    void* wanted = reinterpret_cast<void*>(static_cast<std::uintptr_t>(s.largest_free_base));
    void* got = mmap(wanted, s.largest_free_size, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(got, wanted);
    space::space_summary after{};
    ASSERT_TRUE(space::survey_address_space(after));
    EXPECT_LT(after.largest_free_size, s.largest_free_size);
    EXPECT_EQ(after.free_total + s.largest_free_size, s.free_total);
    munmap(got, s.largest_free_size);
}

// Below vm.mmap_min_addr and above the 32-bit user space limit nothing can
// ever be mapped.
TEST(Survey, WhatLiesOutsideTheUserSpaceIsOutOfReach) {
    std::FILE* f = std::fopen("/proc/sys/vm/mmap_min_addr", "r");
    ASSERT_NE(f, nullptr);
    unsigned long lowest = 0;
    ASSERT_EQ(std::fscanf(f, "%lu", &lowest), 1);
    std::fclose(f);
    const std::vector<seen_region> regions = walk();
    ASSERT_FALSE(regions.empty());
    if (lowest != 0) {
        EXPECT_EQ(regions.front().r.state, space::region_state::out_of_reach);
        EXPECT_EQ(regions.front().r.size, lowest);
    }
    const seen_region& top = regions.back();
    EXPECT_EQ(top.r.state, space::region_state::out_of_reach);
    // Under a 64-bit kernel the limit is 0xFFFFE000; under a 32-bit one 3 GiB.
    EXPECT_TRUE(top.r.base == 0xFFFFE000u || top.r.base == 0xC0000000u) << std::hex << top.r.base;
    void* above = mmap(reinterpret_cast<void*>(static_cast<std::uintptr_t>(top.r.base)), PAGE, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    EXPECT_EQ(above, MAP_FAILED);
}

}  // namespace
