// The survey under Wine: the walk covers the whole space in order, the
// test's own reservations and commits show with their state, the program's
// image and stack with their kind, the space above 2 GiB of a program that
// is not large-address-aware is out of reach, and the summary's figures
// follow a hole made between two reservations.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "products/space/commit_left.h"
#include "products/space/space_survey.h"
#include "tests/support/check.h"

namespace {

namespace space = vellum::space;

constexpr std::size_t GRANULE = 64 * 1024;
constexpr unsigned REGION_CAPACITY = 8192;
constexpr std::size_t NAME_CAPACITY = 260;

using vellum::test_support::check;
using vellum::test_support::expect_eq;
using vellum::test_support::failures;

struct seen_region {
    space::region r;
    char name[NAME_CAPACITY];
};

seen_region regions[REGION_CAPACITY];
unsigned region_count;

bool keep_region(void*, const space::region& r) {
    if (region_count == REGION_CAPACITY) {
        return false;
    }
    seen_region& s = regions[region_count++];
    s.r = r;
    s.name[0] = '\0';
    if (r.name != nullptr) {
        std::snprintf(s.name, sizeof s.name, "%s", r.name);
    }
    return true;
}

void walk() {
    region_count = 0;
    check(space::walk_address_space(keep_region, nullptr), "the walk reads the list", 0, 1);
}

const seen_region* region_at(const void* p) {
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
    for (unsigned i = 0; i < region_count; ++i) {
        const space::region& r = regions[i].r;
        if (address >= r.base && address - r.base < r.size) {
            return &regions[i];
        }
    }
    return nullptr;
}

void walk_covers_the_space() {
    walk();
    std::uint64_t at = 0;
    for (unsigned i = 0; i < region_count; ++i) {
        expect_eq(regions[i].r.base, at, "each region starts where the last ended");
        check(regions[i].r.size > 0, "no empty region", regions[i].r.size, 1);
        at = regions[i].r.base + regions[i].r.size;
    }
    expect_eq(at, space::ADDRESS_SPACE_END, "the walk ends at 4 GiB");
}

void kinds_and_states() {
    void* reserved = VirtualAlloc(nullptr, 2 * GRANULE, MEM_RESERVE, PAGE_NOACCESS);
    void* committed = VirtualAlloc(nullptr, GRANULE, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    const int on_stack = 0;
    walk();
    const seen_region* r = region_at(reserved);
    check(r != nullptr && r->r.state == space::region_state::reserved, "a reservation is reserved", 0, 0);
    check(r != nullptr && r->r.kind == space::region_kind::private_memory, "and private", 0, 0);
    r = region_at(committed);
    check(r != nullptr && r->r.state == space::region_state::committed, "a commit is committed", 0, 0);
    r = region_at(reinterpret_cast<const void*>(&walk_covers_the_space));
    check(r != nullptr && r->r.kind == space::region_kind::image, "the program's code is an image", 0, 0);
    check(r != nullptr && std::strstr(r->name, "space_under_wine.exe") != nullptr, "named by its path", 0, 0);
    if (r != nullptr) {
        std::printf("image: %s\n", r->name);
    }
    r = region_at(&on_stack);
    check(r != nullptr && r->r.kind == space::region_kind::stack, "the stack", 0, 0);
    VirtualFree(committed, 0, MEM_RELEASE);
    VirtualFree(reserved, 0, MEM_RELEASE);
}

void out_of_reach_edges() {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const auto lowest = reinterpret_cast<std::uintptr_t>(system.lpMinimumApplicationAddress);
    const std::uint64_t limit =
        std::uint64_t{reinterpret_cast<std::uintptr_t>(system.lpMaximumApplicationAddress)} + 1;
    space::space_summary s{};
    check(space::survey_address_space(s), "the survey reads the list", 0, 1);
    expect_eq(s.out_of_reach, lowest + (space::ADDRESS_SPACE_END - limit), "out of reach: below and above");
    // Linked without --large-address-aware: all above 2 GiB.
    check(limit <= 0x80000000u, "the user space ends at 2 GiB", limit, 0x80000000u);
    expect_eq(s.free_total + s.held + s.out_of_reach, space::ADDRESS_SPACE_END, "the figures add up");
    expect_eq(space::usable_space(s), limit - lowest, "usable space");
}

// Three granules reserved, the middle one given back: one roomy free range
// more, exactly where the hole is.
void a_hole_between_reservations() {
    char* base = static_cast<char*>(VirtualAlloc(nullptr, 3 * GRANULE, MEM_RESERVE, PAGE_NOACCESS));
    check(base != nullptr, "three granules reserved", 0, 0);
    VirtualFree(base, 0, MEM_RELEASE);
    void* low = VirtualAlloc(base, GRANULE, MEM_RESERVE, PAGE_NOACCESS);
    void* high = VirtualAlloc(base + 2 * GRANULE, GRANULE, MEM_RESERVE, PAGE_NOACCESS);
    check(low == base && high == base + 2 * GRANULE, "the outer two again", 0, 0);
    space::space_summary with_hole{};
    space::survey_address_space(with_hole);
    void* middle = VirtualAlloc(base + GRANULE, GRANULE, MEM_RESERVE, PAGE_NOACCESS);
    check(middle == base + GRANULE, "the middle one", 0, 0);
    space::space_summary without{};
    space::survey_address_space(without);
    expect_eq(with_hole.roomy_free_ranges, without.roomy_free_ranges + 1, "the hole is one roomy range");
    expect_eq(with_hole.free_total, without.free_total + GRANULE, "the hole's bytes are free");
    walk();
    const seen_region* r = region_at(base + GRANULE);
    check(r != nullptr && r->r.state == space::region_state::reserved, "the middle is held", 0, 0);
    VirtualFree(middle, 0, MEM_RELEASE);
    walk();
    r = region_at(base + GRANULE);
    check(r != nullptr && r->r.state == space::region_state::free && r->r.size == GRANULE &&
              r->r.base == static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(base + GRANULE)),
          "the hole is one free region of one granule", r != nullptr ? r->r.size : 0, GRANULE);
    VirtualFree(low, 0, MEM_RELEASE);
    VirtualFree(high, 0, MEM_RELEASE);
}

// The largest free range takes a reservation of its whole size.
void the_largest_range_is_free() {
    space::space_summary s{};
    space::survey_address_space(s);
    expect_eq(s.largest_free_base % GRANULE, 0, "it starts where a reservation may");
    void* at = reinterpret_cast<void*>(static_cast<std::uintptr_t>(s.largest_free_base));
    void* got = VirtualAlloc(at, static_cast<SIZE_T>(s.largest_free_size), MEM_RESERVE, PAGE_NOACCESS);
    check(got == at, "the largest range reserved whole", reinterpret_cast<std::uintptr_t>(got),
          s.largest_free_base);
    space::space_summary after{};
    space::survey_address_space(after);
    expect_eq(after.free_total + s.largest_free_size, s.free_total, "its bytes are no longer free");
    VirtualFree(got, 0, MEM_RELEASE);
}

// The commit the system reports: a limit, and less than it left.
void commit_figures() {
    const space::commit_figures f = space::read_commit_figures(0);
    check(f.has_process_commit && f.known, "the system reports the commit", 0, 1);
    check(f.process_commit_left <= f.process_commit_limit && f.process_commit_left > 0, "commit left",
          f.process_commit_left, f.process_commit_limit);
    expect_eq(f.left, f.process_commit_left, "what is left is the system's figure");
    check(!f.has_address_limit && !f.has_system_commit, "no Linux limits", 0, 0);
}

}  // namespace

int main() {
    walk_covers_the_space();
    kinds_and_states();
    out_of_reach_edges();
    a_hole_between_reservations();
    the_largest_range_is_free();
    commit_figures();
    if (failures == 0) {
        std::printf("space survey: all checks passed\n");
    }
    return failures == 0 ? 0 : 1;
}
