// The simulated platform answers the way the break emulation and the
// mappings rely on: queries, placement, alignment, faults and counts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/platform.h"
#include "tests/sim/sim_platform.h"

namespace vellum::sim {
namespace {

namespace p = vellum::platform;

// The tests drive a simulated platform through the same calls the allocator uses, then read the
// simulation's own counters and range checks to see what each call changed. That state is global,
// so the fixture resets it before a test, and a test that needs another layout fills a config and
// resets again before it asks for an address. Addresses are built from the window's base or end
// plus whole pages or regions. Injected failures and hooks are armed first and take effect on
// later platform calls, so their order relative to those calls matters.
constexpr std::uint32_t PAGE = 4096;
// The default granularity, 16 pages. Reservations must start on a multiple of it and have a
// multiple of it as their size.
constexpr std::uint32_t REGION = 65536;

class sim_test : public ::testing::Test {
  protected:
    // Reservations, mappings, counters and armed failures live outside the fixture object, so
    // without this reset they would leak from one test into the next.
    void SetUp() override { reset(); }

    // Returns the answer by value so that a test can read one field in an expression. A failed
    // query is recorded but does not stop the test, and the fields then mean nothing. Each use
    // also counts as a query_region call.
    static p::region_info query(address at) {
        p::region_info info{};
        EXPECT_TRUE(p::query_region(at, info)) << std::hex << at;
        return info;
    }

    // Simulated addresses are usable memory of the test process once committed. The integer is
    // widened to pointer width before it becomes a pointer.
    static unsigned char* bytes(address a) {
        return reinterpret_cast<unsigned char*>(static_cast<std::uintptr_t>(a));
    }
};

// --- The layout of the simulated space ----------------------------------------

TEST_F(sim_test, WindowIsAlignedAndSized) {
    // The other tests use window_base() plus multiples of REGION as reservation addresses without
    // rounding, which holds only while the base is aligned.
    EXPECT_EQ(window_base() % REGION, 0u);
    EXPECT_EQ(window_end() - window_base(), config{}.window_size);
    EXPECT_TRUE(is_free(window_base(), window_end() - window_base()));
}

TEST_F(sim_test, AddressZeroLiesInOneTakenRunBelowTheWindow) {
    const p::region_info info = query(0);
    EXPECT_EQ(info.base, 0u);
    // One run covers everything below the window, so a walk that starts at 0 reaches the window in
    // a single step.
    EXPECT_EQ(info.size, window_base());
    EXPECT_FALSE(info.free);
}

TEST_F(sim_test, QueriesOfAFreshWindow) {
    struct row {
        const char* what;
        address at;
        address base;
        std::uint32_t size;
    };
    const address b = window_base();
    const address e = window_end();
    // A query rounds its address down to a page and reports the run from that page on, not from
    // where the free space starts. For b + 5000 the page is b + 4096, so the size is 4096 less
    // than the whole window.
    const row rows[] = {
        {"window base", b, b, e - b},
        {"inside a page", b + 5000, b + PAGE, e - b - PAGE},
        {"last page", e - 1, e - PAGE, PAGE},
    };
    for (const row& r : rows) {
        const p::region_info info = query(r.at);
        EXPECT_TRUE(info.free) << r.what;
        EXPECT_EQ(info.base, r.base) << r.what;
        EXPECT_EQ(info.size, r.size) << r.what;
    }
}

TEST_F(sim_test, PastTheWindowIsPastTheAddressSpace) {
    p::region_info info{};
    // The window's end is exclusive. This false is what ends an upward walk, because base + size
    // of the last run is exactly window_end().
    EXPECT_FALSE(p::query_region(window_end(), info));
    EXPECT_FALSE(p::query_region(0xFFFFFFFFu, info));
}

TEST_F(sim_test, FreeLowSpaceReachesIntoTheFreeWindowAndPlacesLowest) {
    config c;
    c.low_space_free = true;
    reset(c);
    const p::region_info info = query(0);
    EXPECT_TRUE(info.free);
    EXPECT_EQ(info.base, 0u);
    // The space below the window and the window itself are both free, so they are reported as one
    // run from 0 to the window's end.
    EXPECT_EQ(info.size, window_end());
    // The break asks for address 0 there: the system chooses, lowest first.
    EXPECT_EQ(p::reserve(0, REGION), window_base());
    // The reservation now cuts the run at the window's base. Placement chose the window although
    // lower addresses are reported free.
    EXPECT_EQ(query(0).size, window_base());
}

// A walk from address 0 upward like the break's search pass: the first range
// that qualifies is the window's lowest aligned free one, in both layouts. The
// free run between the two taken pages is large enough but unaligned.
TEST_F(sim_test, TheFirstQualifyingRangeIsTheLowestAlignedFreeOne) {
    for (const bool low_free : {false, true}) {
        config c;
        c.low_space_free = low_free;
        reset(c);
        // Two single pages are taken, the first and the last of the window's first region. The run
        // between them starts at base + 4096, which is not a multiple of 65536, so the walk must
        // step over it.
        ASSERT_TRUE(take(window_base(), PAGE));
        ASSERT_TRUE(take(window_base() + REGION - PAGE, PAGE));
        address at = 0;
        p::region_info info{};
        // With the low space taken, the walk stops at window_base() + REGION. With it free, it
        // stops at once with base 0, since that run is aligned and large.
        while (p::query_region(at, info) && !(info.free && info.base % REGION == 0 && info.size >= REGION)) {
            at = info.base + info.size;
        }
        ASSERT_TRUE(info.free) << low_free;
        // In the free layout info.base is 0, which asks for placement anywhere. The lowest aligned
        // room is again the window's second region, so both layouts give the same address.
        const address placed = p::reserve(info.base, REGION);
        EXPECT_EQ(placed, window_base() + REGION) << low_free;
    }
}

// --- Reservations ---------------------------------------------------------------

TEST_F(sim_test, ReserveAtAnAddressAndClash) {
    const address at = window_base() + 4 * REGION;
    EXPECT_EQ(p::reserve(at, 2 * REGION), at);
    EXPECT_EQ(p::last_error(), error::none);
    // The first clash starts inside the existing reservation, the second starts below it and runs
    // into its first half. Both are refused as a whole, and neither raises the reservation count.
    EXPECT_EQ(p::reserve(at + REGION, REGION), 0u);
    EXPECT_EQ(p::last_error(), error::address_not_free);
    EXPECT_EQ(p::reserve(at - REGION, 2 * REGION), 0u);
    EXPECT_EQ(p::last_error(), error::address_not_free);
    EXPECT_EQ(reservation_count(), 1u);
}

TEST_F(sim_test, ReserveBelowOrBeyondTheWindowIsRefused) {
    // The space below the window is taken, so this reads as a clash. A range that crosses the
    // window's end leaves the address space instead and reports error::other, so callers can tell
    // the two apart.
    EXPECT_EQ(p::reserve(window_base() - REGION, REGION), 0u);
    EXPECT_EQ(p::last_error(), error::address_not_free);
    EXPECT_EQ(p::reserve(window_end() - REGION, 2 * REGION), 0u);
    EXPECT_EQ(p::last_error(), error::other);
    EXPECT_EQ(reservation_count(), 0u);
}

TEST_F(sim_test, ReserveAnywhereTakesTheLowestAlignedRoom) {
    // A single taken page spoils its whole region for placement. Regions 0 and 2 are blocked, so
    // one region fits at 1, and two adjacent ones fit only from 3 on.
    ASSERT_TRUE(take(window_base(), PAGE));
    ASSERT_TRUE(take(window_base() + 2 * REGION, REGION));
    EXPECT_EQ(p::reserve(0, REGION), window_base() + REGION);
    EXPECT_EQ(p::reserve(0, 2 * REGION), window_base() + 3 * REGION);
}

TEST_F(sim_test, ReserveAnywhereWithoutRoomFails) {
    // The request is one region larger than the whole window, so no placement could satisfy it.
    // Lack of room is error::other, not address_not_free.
    EXPECT_EQ(p::reserve(0, window_end() - window_base() + REGION), 0u);
    EXPECT_EQ(p::last_error(), error::other);
}

TEST_F(sim_test, ReservationsOffTheGranularityAreMisuse) {
    // First the address is off by a page, then the size is a single page. Either one alone makes
    // the call misuse, and nothing is reserved.
    EXPECT_EQ(p::reserve(window_base() + PAGE, REGION), 0u);
    EXPECT_EQ(p::reserve(window_base(), PAGE), 0u);
    EXPECT_EQ(misuse_count(), 2u);
}

TEST_F(sim_test, QueryInsideAReservationReportsRunsOfOneCommitState) {
    const address b = p::reserve(window_base(), REGION);
    // Committing pages 1 and 2 of 16 splits the reservation into runs of 1, 2 and 13 pages.
    ASSERT_EQ(p::commit(b + PAGE, 2 * PAGE), b + PAGE);
    struct row {
        address at;
        std::uint32_t size;
    };
    // The third row asks from the middle of page 2. The base is rounded down to that page, not to
    // the start of the committed run, so only one page of the run is left to report.
    const row rows[] = {
        {b, PAGE}, {b + PAGE, 2 * PAGE}, {b + 2 * PAGE + 7, PAGE}, {b + 3 * PAGE, REGION - 3 * PAGE}};
    for (const row& r : rows) {
        const p::region_info info = query(r.at);
        EXPECT_FALSE(info.free);
        EXPECT_EQ(info.base, r.at & ~(PAGE - 1));
        EXPECT_EQ(info.size, r.size) << std::hex << r.at;
    }
    // The run stops at the reservation's end even though what follows is uncommitted too: free
    // space and reserved space are never joined.
    EXPECT_EQ(query(b + REGION).base, b + REGION);
    EXPECT_TRUE(query(b + REGION).free);
}

TEST_F(sim_test, CommitMakesPagesWritableAndDecommitDropsTheirContents) {
    const address b = p::reserve(window_base(), REGION);
    ASSERT_EQ(p::commit(b, 2 * PAGE), b);
    // Both pages get a non-zero value, so that kept contents and fresh zeros can be told apart
    // after the second page was decommitted and committed again.
    std::memset(bytes(b), 0x5A, 2 * PAGE);
    EXPECT_EQ(committed_bytes(), 2 * PAGE);
    EXPECT_TRUE(is_committed(b + PAGE));
    ASSERT_TRUE(p::decommit(b + PAGE, PAGE));
    EXPECT_FALSE(is_committed(b + PAGE));
    EXPECT_EQ(committed_bytes(), PAGE);
    ASSERT_EQ(p::commit(b + PAGE, PAGE), b + PAGE);
    EXPECT_EQ(bytes(b)[PAGE - 1], 0x5A);  // still committed: kept
    EXPECT_EQ(bytes(b)[PAGE], 0);         // decommitted in between: gone
}

TEST_F(sim_test, ReleaseGivesTheWholeReservationBack) {
    const address b = p::reserve(window_base(), 2 * REGION);
    // Only half of the reservation is committed. Release takes just the base address and must give
    // back the uncommitted half as well, which the new reservation of the full size proves.
    ASSERT_EQ(p::commit(b, REGION), b);
    ASSERT_TRUE(p::release(b));
    EXPECT_EQ(committed_bytes(), 0u);
    EXPECT_EQ(reservation_count(), 0u);
    EXPECT_TRUE(is_free(b, 2 * REGION));
    EXPECT_EQ(p::reserve(b, 2 * REGION), b);
}

TEST_F(sim_test, CallsOutsideTheContractFailAndCountAsMisuse) {
    const address b = p::reserve(window_base(), REGION);
    int stranger = 0;
    struct row {
        const char* what;
        bool failed;
    };
    // The calls run while this array is built, in row order. Each must count as misuse exactly
    // once, because the total is compared with the number of rows; a new row has to keep to that.
    const row rows[] = {
        {"commit of free space", p::commit(b + REGION, PAGE) == 0},
        {"commit past the reservation", p::commit(b + REGION - PAGE, 2 * PAGE) == 0},
        {"commit of part of a page", p::commit(b, 100) == 0},
        {"decommit of free space", !p::decommit(b + REGION, PAGE)},
        {"release inside a reservation", !p::release(b + PAGE)},
        {"unmap of a reservation", !p::unmap(b)},
        {"record_free of a stranger", !p::record_free(&stranger)},
    };
    for (const row& r : rows) {
        EXPECT_TRUE(r.failed) << r.what;
    }
    EXPECT_EQ(misuse_count(), std::size(rows));
    EXPECT_EQ(committed_bytes(), 0u);
}

using sim_death_test = sim_test;

TEST_F(sim_death_test, TouchingUncommittedPagesCrashes) {
    const address b = p::reserve(window_base(), REGION);
    ASSERT_EQ(p::commit(b, PAGE), b);
    // Writing to the committed page first shows that memory at b works, so the death below comes
    // from the uncommitted neighbour. EXPECT_DEATH runs the write in a child process, and this one
    // carries on.
    bytes(b)[0] = 1;
    EXPECT_DEATH(bytes(b)[PAGE] = 1, "");
}

// --- Mappings -------------------------------------------------------------------

TEST_F(sim_test, MappingsArePlacedTopDownAndUnmappedWhole) {
    const address first = p::map(3 * PAGE);
    // Three pages are placed as high as they fit and then rounded down to the granularity, so the
    // mapping starts a full region below the window's end and leaves the rest of that region
    // behind it.
    EXPECT_EQ(first, (window_end() - 3 * PAGE) & ~(REGION - 1));
    const address second = p::map(REGION);
    EXPECT_EQ(second, first - REGION);
    std::memset(bytes(first), 1, 3 * PAGE);
    EXPECT_EQ(mapping_count(), 2u);
    EXPECT_FALSE(query(first).free);
    ASSERT_TRUE(p::unmap(first));
    EXPECT_TRUE(is_free(first, 3 * PAGE));
    // Mapped bytes count as committed. Unmapping the first one leaves just the second mapping's
    // region.
    EXPECT_EQ(committed_bytes(), REGION);
}

TEST_F(sim_test, MappingsSkipTakenSpaceAndFailWithoutRoom) {
    // With the top region taken, the search goes on downward to the next one. The second request
    // needs the whole window, parts of which are now in use, so it returns 0.
    ASSERT_TRUE(take(window_end() - REGION, REGION));
    EXPECT_EQ(p::map(PAGE), window_end() - 2 * REGION);
    EXPECT_EQ(p::map(window_end() - window_base()), 0u);
}

TEST_F(sim_test, MisalignedMappingsKeepTheirWholeSizeWritable) {
    config c;
    // Mappings are returned 4 bytes past their aligned place, so that code which assumes alignment
    // can be tested against addresses that lack it.
    c.map_misalign = 4;
    reset(c);
    const address m = p::map(2 * PAGE);
    EXPECT_EQ(m % 8, 4u);
    // The shift must not cost usable bytes: all 8192 are writable counted from m, not from the
    // page start.
    std::memset(bytes(m), 1, 2 * PAGE);
    extent e{};
    ASSERT_TRUE(find_extent(m, e));
    EXPECT_EQ(e.base, m);
    EXPECT_TRUE(e.mapping);
    // A mapping is known by the address that map returned. The page start 4 bytes below it is
    // refused and counted as misuse.
    EXPECT_FALSE(p::unmap(m - 4));
    EXPECT_EQ(misuse_count(), 1u);
    EXPECT_TRUE(p::unmap(m));
    EXPECT_EQ(mapping_count(), 0u);
}

// A remap moves when the space after the mapping is taken, grows in place
// when it is free, and shrinks in place; the bytes stay and added ones read 0.
TEST_F(sim_test, RemapGrowsInPlaceOrMovesAndShrinksInPlace) {
    struct row {
        const char* what;
        std::uint32_t misalign;
        bool room_after;
    };
    const row rows[] = {
        {"moves", 0, false},
        {"grows in place", 0, true},
        {"moves, misaligned", 4, false},
    };
    for (const row& r : rows) {
        config c;
        c.map_misalign = r.misalign;
        reset(c);
        // The first mapping lies at the window's end; one below it has the
        // space of the first after it once that is unmapped.
        const address top = p::map(REGION);
        // Read from the counter instead of assumed to be REGION, so the last check holds whatever
        // a misaligned mapping adds to its requested size.
        const std::uint32_t top_bytes = committed_bytes();
        const address m = p::map(REGION);
        ASSERT_NE(m, 0u) << r.what;
        // Mappings go top down, so m lies directly below top. Unmapping top frees the space after
        // m and allows growth in place; while top stays, the mapping has to move.
        if (r.room_after) {
            ASSERT_TRUE(p::unmap(top)) << r.what;
        }
        std::memset(bytes(m), 0x5A, REGION);
        const address grown = p::remap(m, REGION, 2 * REGION);
        ASSERT_NE(grown, 0u) << r.what;
        EXPECT_EQ(grown == m, r.room_after) << r.what;
        EXPECT_EQ(grown % PAGE, r.misalign) << r.what;
        // The first and last old bytes must survive the move or the growth, and the last added
        // byte must read 0.
        EXPECT_EQ(bytes(grown)[0], 0x5A) << r.what;
        EXPECT_EQ(bytes(grown)[REGION - 1], 0x5A) << r.what;
        EXPECT_EQ(bytes(grown)[2 * REGION - 1], 0) << r.what;
        extent e{};
        ASSERT_TRUE(find_extent(grown, e)) << r.what;
        EXPECT_EQ(e.base, grown) << r.what;
        // The extent may be larger than the request, so this is a lower bound.
        EXPECT_GE(e.size, 2 * REGION) << r.what;
        if (!r.room_after) {
            // After a move the old place must be entirely free, from its aligned start, which is m
            // less the misalignment. When the mapping grew in place it still occupies that range,
            // so the check does not apply.
            EXPECT_TRUE(is_free(m - r.misalign, REGION)) << r.what;
        }
        EXPECT_EQ(p::remap(grown, 2 * REGION, PAGE), grown) << r.what;
        EXPECT_EQ(bytes(grown)[PAGE - 1], 0x5A) << r.what;
        EXPECT_TRUE(p::unmap(grown)) << r.what;
        // Moved cases still hold top at this point; in the other case it was unmapped earlier, so
        // nothing may remain.
        EXPECT_EQ(committed_bytes(), r.room_after ? 0u : top_bytes) << r.what;
        EXPECT_EQ(calls(call::remap), 2u) << r.what;
        EXPECT_EQ(misuse_count(), 0u) << r.what;
    }
}

TEST_F(sim_test, RemapWithoutRoomOrOutsideTheContractFails) {
    const address m = p::map(REGION);
    // Too large for the window, but a proper call: it fails without counting as misuse.
    EXPECT_EQ(p::remap(m, REGION, window_end() - window_base()), 0u);
    EXPECT_EQ(misuse_count(), 0u);
    const address r = p::reserve(window_base(), REGION);
    // Three kinds of misuse: an address that is a reservation, an old size that does not match the
    // mapping, and a new size that is not whole pages. The mapping keeps its size through all of
    // these failures.
    EXPECT_EQ(p::remap(r, REGION, 2 * REGION), 0u);
    EXPECT_EQ(p::remap(m, PAGE, 2 * REGION), 0u);
    EXPECT_EQ(p::remap(m, REGION, 100), 0u);
    EXPECT_EQ(misuse_count(), 3u);
    extent e{};
    ASSERT_TRUE(find_extent(m, e));
    EXPECT_EQ(e.size, REGION);
}

// --- Taken ranges ---------------------------------------------------------------

TEST_F(sim_test, TakenRangesAreReportedTakenAndCanBeFreedInParts) {
    const address b = window_base() + REGION;
    ASSERT_TRUE(take(b, 4 * PAGE));
    // A range that overlaps a taken one cannot be taken again.
    EXPECT_FALSE(take(b + PAGE, PAGE));
    EXPECT_FALSE(query(b).free);
    EXPECT_EQ(query(b).size, 4 * PAGE);
    EXPECT_EQ(p::reserve(b, REGION), 0u);
    EXPECT_EQ(p::last_error(), error::address_not_free);
    // Freeing the middle two of four pages leaves three runs of 1, 2 and 1 pages, each reported on
    // its own.
    ASSERT_TRUE(untake(b + PAGE, 2 * PAGE));
    EXPECT_FALSE(query(b).free);
    EXPECT_EQ(query(b).size, PAGE);
    EXPECT_TRUE(query(b + PAGE).free);
    EXPECT_EQ(query(b + PAGE).size, 2 * PAGE);
    EXPECT_FALSE(query(b + 3 * PAGE).free);
}

TEST_F(sim_test, TakeAndUntakeLeaveAllocationsAlone) {
    const address r = p::reserve(window_base(), REGION);
    // Both calls refuse a range that belongs to a reservation, so a test cannot damage the
    // simulated bookkeeping by accident.
    EXPECT_FALSE(take(r, PAGE));
    EXPECT_FALSE(untake(r, PAGE));
    EXPECT_EQ(reservation_count(), 1u);
}

// --- Fault injection --------------------------------------------------------------

TEST_F(sim_test, FailNextCountsCallsAhead) {
    const address b = p::reserve(window_base(), REGION);
    // The number is how many calls pass before the one that fails, counted from now and not from
    // the other armed failure. So 1 and 3 hit the second and fourth commits, and both can be
    // pending together.
    fail_next(call::commit, 1);
    fail_next(call::commit, 3);
    const bool expected[] = {true, false, true, false, true};
    for (unsigned i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(p::commit(b + i * PAGE, PAGE) == b + i * PAGE, expected[i]) << "commit " << i;
    }
    EXPECT_EQ(injected_failures(call::commit), 2u);
    EXPECT_FALSE(is_committed(b + PAGE));
    EXPECT_TRUE(is_committed(b + 2 * PAGE));
}

TEST_F(sim_test, InjectedReservationFailuresReportTheirError) {
    for (const error why : {error::address_not_free, error::other}) {
        // The failure is armed afresh for each error and is used up by one call. The reservation
        // after the loop therefore succeeds at the same address.
        fail_next(call::reserve, 0, why);
        EXPECT_EQ(p::reserve(window_base(), REGION), 0u);
        EXPECT_EQ(p::last_error(), why);
        EXPECT_TRUE(is_free(window_base(), REGION));
    }
    EXPECT_EQ(p::reserve(window_base(), REGION), window_base());
}

TEST_F(sim_test, FailAlwaysUntilStopped) {
    fail_always(call::map);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p::map(PAGE), 0u);
    }
    stop_failing(call::map);
    EXPECT_NE(p::map(PAGE), 0u);
    EXPECT_EQ(injected_failures(call::map), 3u);
    // Failed calls count as calls too: three refused and one served.
    EXPECT_EQ(calls(call::map), 4u);
}

// Each kind that can fail, made to fail once: the call reports failure and
// changes nothing, and the next call of the kind succeeds.
TEST_F(sim_test, EveryFailingKindFailsOnceAndChangesNothing) {
    const address r = p::reserve(window_base(), REGION);
    ASSERT_EQ(p::commit(r, PAGE), r);
    const address m = p::map(PAGE);
    void* record = p::record_alloc(20);
    p::region_info info{};
    struct row {
        call kind;
        // A lambda without captures converts to a plain function pointer, so whatever an attempt
        // needs has to come in through the parameters.
        bool (*attempt)(address r, address m, void* record, p::region_info& info);
    };
    // The row order matters in the second pass, where the calls succeed: r must be decommitted
    // before it is released, and m remapped before it is unmapped. Querying r after its release
    // still works, since free space can be queried.
    const row rows[] = {
        {call::commit,
         [](address r, address, void*, p::region_info&) { return p::commit(r + PAGE, PAGE) != 0; }},
        {call::decommit, [](address r, address, void*, p::region_info&) { return p::decommit(r, PAGE); }},
        {call::release, [](address r, address, void*, p::region_info&) { return p::release(r); }},
        {call::query_region,
         [](address r, address, void*, p::region_info& i) { return p::query_region(r, i); }},
        {call::map, [](address, address, void*, p::region_info&) { return p::map(PAGE) != 0; }},
        {call::remap,
         [](address, address m, void*, p::region_info&) { return p::remap(m, PAGE, PAGE) == m; }},
        {call::unmap, [](address, address m, void*, p::region_info&) { return p::unmap(m); }},
        {call::record_alloc,
         [](address, address, void*, p::region_info&) { return p::record_alloc(20) != nullptr; }},
        {call::record_free, [](address, address, void* rec, p::region_info&) { return p::record_free(rec); }},
    };
    // Taken after the setup's own record_alloc, so the comparison covers just the failing pass.
    const unsigned live_before = live_records();
    for (const row& rw : rows) {
        fail_next(rw.kind);
        EXPECT_FALSE(rw.attempt(r, m, record, info)) << static_cast<int>(rw.kind);
        EXPECT_EQ(injected_failures(rw.kind), 1u);
    }
    EXPECT_EQ(reservation_count(), 1u);
    EXPECT_EQ(mapping_count(), 1u);
    // One page committed in r and one page mapped at m, both as they were before the failing pass.
    EXPECT_EQ(committed_bytes(), 2 * PAGE);
    EXPECT_EQ(live_records(), live_before);
    for (const row& rw : rows) {
        EXPECT_TRUE(rw.attempt(r, m, record, info)) << static_cast<int>(rw.kind);
    }
}

TEST_F(sim_test, SystemQueriesCannotFail) {
    // These two calls have no way to report failure to their caller, so arming them has no effect
    // and no injected failure is counted.
    fail_always(call::page_size);
    fail_always(call::granularity);
    EXPECT_EQ(p::page_size(), PAGE);
    EXPECT_EQ(p::granularity(), REGION);
    EXPECT_EQ(injected_failures(call::page_size), 0u);
}

TEST_F(sim_test, HookChangesTheSpaceBetweenQueryAndReservation) {
    const address b = window_base();
    ASSERT_TRUE(query(b).free);
    address target = b;
    // The hook runs inside the next reserve call, before it is served, and plays another thread
    // that takes the range after it was queried. One page is enough to defeat the whole
    // reservation. The hook gets target by pointer, so target must live until then.
    before_next(
        call::reserve, [](void* c) { take(*static_cast<address*>(c), PAGE); }, &target);
    EXPECT_EQ(p::reserve(b, REGION), 0u);
    EXPECT_EQ(p::last_error(), error::address_not_free);
    EXPECT_FALSE(query(b).free);
    EXPECT_EQ(p::reserve(b + REGION, REGION), b + REGION);  // the hook ran once
}

// --- Counters and records -----------------------------------------------------------

TEST_F(sim_test, EveryCallIsCountedAndResetClearsAll) {
    p::page_size();
    p::page_size();
    p::granularity();
    const address b = p::reserve(window_base(), REGION);
    p::commit(b, PAGE);
    p::region_info info{};
    p::query_region(b, info);
    p::last_error();
    p::set_errno(0);
    EXPECT_EQ(calls(call::page_size), 2u);
    EXPECT_EQ(calls(call::granularity), 1u);
    EXPECT_EQ(calls(call::reserve), 1u);
    EXPECT_EQ(calls(call::commit), 1u);
    EXPECT_EQ(calls(call::query_region), 1u);
    EXPECT_EQ(calls(call::last_error), 1u);
    EXPECT_EQ(calls(call::set_errno), 1u);
    // Two page_size calls and one of each of the other six make 8. Asking the simulation itself,
    // as with window_base(), is not counted.
    EXPECT_EQ(total_calls(), 8u);
    // Armed before the reset so that the last reservation shows that reset also disarms failures.
    fail_always(call::reserve);
    reset();
    EXPECT_EQ(total_calls(), 0u);
    EXPECT_EQ(reservation_count(), 0u);
    EXPECT_EQ(committed_bytes(), 0u);
    EXPECT_EQ(p::reserve(window_base(), REGION), window_base());
}

TEST_F(sim_test, SetErrnoSetsTheCallersErrno) {
    // Cleared first, so that an ENOMEM left from earlier cannot make the test pass.
    errno = 0;
    p::set_errno(ENOMEM);
    EXPECT_EQ(errno, ENOMEM);
}

TEST_F(sim_test, RecordsAreCountedFilledAndCheckedOnRelease) {
    void* a = p::record_alloc(20);
    void* b = p::record_alloc(20);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(live_records(), 2u);
    // Not zeroed: a record's fields must be written before they are read.
    EXPECT_NE(*static_cast<unsigned char*>(a), 0);
    EXPECT_TRUE(p::record_free(a));
    EXPECT_EQ(live_records(), 1u);
    // Freeing the same record twice is refused and counted as misuse, and the live count stays as
    // it is. The record in b is still live here, and the reset drops it.
    EXPECT_FALSE(p::record_free(a));
    EXPECT_EQ(misuse_count(), 1u);
    reset();
    EXPECT_EQ(live_records(), 0u);
}

// --- Geometry -------------------------------------------------------------------------

TEST_F(sim_test, GeometryIsSettable) {
    config c;
    // Pages of 8 KiB and regions of 1 MiB show that the simulation rounds by its config and not by
    // the constants used elsewhere in these tests.
    c.page_size = 8192;
    c.granularity = 1024 * 1024;
    reset(c);
    EXPECT_EQ(p::page_size(), 8192u);
    EXPECT_EQ(p::granularity(), 1024u * 1024);
    EXPECT_EQ(window_base() % c.granularity, 0u);
    // Offset 8191 still belongs to the first page and 8192 starts the second.
    EXPECT_EQ(query(window_base() + 8191).base, window_base());
    EXPECT_EQ(query(window_base() + 8192).base, window_base() + 8192);
    // A multiple of 65536 is no longer aligned once the granularity is 1 MiB, so this address is
    // now misuse.
    EXPECT_EQ(p::reserve(window_base() + REGION, c.granularity), 0u);
    EXPECT_EQ(misuse_count(), 1u);
    const address b = p::reserve(window_base(), c.granularity);
    EXPECT_EQ(p::commit(b, PAGE), 0u);  // half a page
    EXPECT_EQ(p::commit(b, 8192), b);
    EXPECT_EQ(p::map(8192) % c.granularity, 0u);
}

}  // namespace
}  // namespace vellum::sim
