// The emulated break over reserved ranges, on the simulated platform.
#include "heap_fixture.h"

namespace vellum::test {
namespace {

class break_test : public heap_test {
  protected:
    static break_region& newest() { return *newest_region; }
    // Growth returns where the new space begins, which is the old break only while the space is
    // contiguous. A delta of zero reads the break.
    static word grow(word delta) { return move_break(static_cast<std::int32_t>(delta)); }
    // A shrink returns the lowered break, not the one before it, so expected values below subtract
    // the delta.
    static word shrink(word delta) { return move_break(-static_cast<std::int32_t>(delta)); }

    // Fills the first range exactly, so that the next growth needs another.
    void fill_first_range() {
        // A failed ASSERT leaves only this helper, and the calling test runs on.
        ASSERT_EQ(grow(R), base());
        ASSERT_EQ(newest().used_top, base() + R);
    }
};

TEST_F(break_test, the_first_call_sets_up_and_reports_zero) {
    EXPECT_EQ(move_break(0), 0u);
    EXPECT_EQ(break_page_size, P);
    EXPECT_EQ(break_region_size, R);
    ASSERT_NE(newest_region, nullptr);
    EXPECT_EQ(newest_region->older, nullptr);
    // The one record describes no range yet. It stays at the end of the list, so later record
    // counts are one above the number of ranges.
    EXPECT_EQ(sim::live_records(), 1u);
    EXPECT_EQ(sim::calls(sim::call::page_size), 1u);
    EXPECT_EQ(sim::calls(sim::call::granularity), 1u);
    EXPECT_EQ(sim::reservation_count(), 0u);
}

TEST_F(break_test, the_first_growth_reserves_one_range_and_commits_one_page) {
    EXPECT_EQ(grow(100), base());
    EXPECT_EQ(move_break(0), base() + 100);
    EXPECT_EQ(sim::reservation_count(), 1u);
    sim::extent e{};
    ASSERT_TRUE(sim::find_extent(base(), e));
    EXPECT_EQ(e.base, base());
    EXPECT_EQ(e.size, R);
    EXPECT_EQ(sim::committed_bytes(), P);
}

TEST_F(break_test, the_first_growth_over_a_free_run_at_zero_lets_the_system_place_it) {
    sim::config c;
    c.low_space_free = true;
    start(c);
    EXPECT_EQ(grow(100), base());
    // A single query settles it: the search does not walk upward from the free run.
    EXPECT_EQ(sim::calls(sim::call::query_region), 1u);
}

TEST_F(break_test, growth_inside_committed_memory_makes_no_system_call) {
    grow(100);
    // Counted after the first growth, which has already paid for setup, reservation and the first
    // page; 1100 bytes still fit in that page.
    const unsigned before = sim::total_calls();
    EXPECT_EQ(grow(1000), base() + 100);
    EXPECT_EQ(move_break(0), base() + 1100);
    EXPECT_EQ(sim::total_calls(), before);
}

TEST_F(break_test, growth_past_the_committed_pages_commits_whole_pages_from_commit_top) {
    grow(100);
    const unsigned commits = sim::calls(sim::call::commit);
    // The break ends at 2P + 100, which needs three pages. One is committed already, so a single
    // call adds the other two.
    EXPECT_EQ(grow(2 * P), base() + 100);
    EXPECT_EQ(sim::calls(sim::call::commit), commits + 1);
    EXPECT_EQ(newest().commit_top, base() + 3 * P);
    EXPECT_EQ(sim::committed_bytes(), 3 * P);
}

TEST_F(break_test, growth_past_the_reservation_continues_in_an_adjacent_range) {
    grow(R - 100);
    break_region* old = newest_region;
    const word result = grow(1000);
    // The ranges touch, so the caller sees one run from the old break: 100 bytes finish the old
    // range and 900 come from the new one.
    EXPECT_EQ(result, base() + R - 100);
    EXPECT_EQ(old->used_top, old->reserve_top);
    EXPECT_EQ(old->commit_top, old->reserve_top);
    ASSERT_NE(newest_region, old);
    EXPECT_EQ(newest().reserve_top - newest().reserve_size, base() + R);
    EXPECT_EQ(newest().reserve_size, R);
    EXPECT_EQ(newest().used_top, base() + R + 900);
    EXPECT_EQ(newest().commit_top, base() + R + P);
}

TEST_F(break_test, growth_past_the_reservation_moves_elsewhere_when_the_next_range_is_taken) {
    grow(R - 100);
    ASSERT_TRUE(sim::take(base() + R, R));
    break_region* old = newest_region;
    const word result = grow(1000);
    // Nothing is split here: all 1000 bytes come from the new range, and the 100 left in the old
    // one are not handed out.
    EXPECT_EQ(result, base() + 2 * R);
    EXPECT_EQ(old->used_top, base() + R - 100);  // the old break stays
    EXPECT_EQ(old->commit_top, base() + R);      // but the rest was committed
    EXPECT_EQ(newest().reserve_size, R);
    EXPECT_EQ(move_break(0), base() + 2 * R + 1000);
}

TEST_F(break_test, a_search_passes_over_unaligned_and_too_small_ranges) {
    fill_first_range();
    const word t = base() + R;
    ASSERT_TRUE(sim::take(t, P));                      // taken
    ASSERT_TRUE(sim::take(t + 2 * R, R));              // [t+P, t+2R) free, unaligned
    ASSERT_TRUE(sim::take(t + 3 * R + R / 2, R / 2));  // [t+3R, t+3.5R) aligned, too small
    const unsigned queries = sim::calls(sim::call::query_region);
    // The free run at t + P is skipped whole because its start is unaligned, although R bytes are
    // free at t + R inside it.
    EXPECT_EQ(grow(R), t + 4 * R);
    // One query for each run met: at t, t + P, t + 2R, t + 3R, t + 3.5R and t + 4R.
    EXPECT_EQ(sim::calls(sim::call::query_region), queries + 6);
}

TEST_F(break_test, a_reservation_refused_as_no_longer_free_starts_a_new_pass) {
    fill_first_range();
    sim::fail_next(sim::call::reserve, 0, sim::error::address_not_free);
    EXPECT_EQ(grow(100), base() + R);  // the second pass is adjacent again
    EXPECT_EQ(sim::injected_failures(sim::call::reserve), 1u);
    EXPECT_EQ(newest().used_top, base() + R + 100);
}

TEST_F(break_test, a_range_taken_between_query_and_reservation_is_passed_over_next_pass) {
    fill_first_range();
    // The hook runs after the query has seen the range free, so the reservation itself is refused
    // and the next pass finds the range taken.
    sim::before_next(
        sim::call::reserve, [](void*) { sim::take(sim::window_base() + R, R); }, nullptr);
    EXPECT_EQ(grow(100), base() + 2 * R);
}

TEST_F(break_test, a_new_pass_that_finds_nothing_fails) {
    fill_first_range();
    sim::fail_next(sim::call::reserve, 0, sim::error::address_not_free);
    // Index 0 is the first pass's query, which must succeed for the refused reservation to be
    // reached.
    sim::fail_next(sim::call::query_region, 1);  // the second pass's first query
    EXPECT_EQ(grow(100), FAILED_ADDRESS);
    EXPECT_EQ(move_break(0), base() + R);
}

TEST_F(break_test, a_reservation_refused_for_another_reason_fails_the_growth) {
    fill_first_range();
    // Only address_not_free leads to another pass; any other reason ends the growth at once.
    sim::fail_next(sim::call::reserve, 0, sim::error::other);
    EXPECT_EQ(grow(100), FAILED_ADDRESS);
    EXPECT_EQ(move_break(0), base() + R);
    EXPECT_EQ(sim::reservation_count(), 1u);
}

TEST_F(break_test, a_failed_record_gives_the_new_range_back) {
    fill_first_range();
    sim::fail_next(sim::call::record_alloc);
    EXPECT_EQ(grow(100), FAILED_ADDRESS);
    // The range is reserved before its record is allocated, so a refused record must undo the
    // reservation or the range would leak.
    EXPECT_EQ(sim::reservation_count(), 1u);
    EXPECT_EQ(move_break(0), base() + R);
}

TEST_F(break_test, a_failed_commit_after_a_new_range_leaves_the_break_at_its_base) {
    fill_first_range();
    // The first range is fully committed, so the next commit is the one for the new range, which
    // by then is reserved and recorded.
    sim::fail_next(sim::call::commit);
    EXPECT_EQ(grow(100), FAILED_ADDRESS);
    EXPECT_EQ(move_break(0), base() + R);
    EXPECT_EQ(newest().commit_top, base() + R);
    EXPECT_EQ(grow(100), base() + R);  // and the break recovers from there
}

TEST_F(break_test, shrinks_decommit_only_whole_pages_of_excess) {
    struct row {
        word shrink_by;
        word commit_top;
    };
    // Shrinking by P - 1 leaves P + 1 bytes in use, which still need both pages; one byte more
    // frees the second.
    for (const row r : {row{P - 1, 2 * P}, row{P, P}}) {
        start(sim::config{});
        grow(2 * P);
        EXPECT_EQ(shrink(r.shrink_by), base() + 2 * P - r.shrink_by);
        EXPECT_EQ(newest().commit_top, base() + r.commit_top) << r.shrink_by;
        EXPECT_EQ(sim::committed_bytes(), r.commit_top);
    }
}

TEST_F(break_test, a_shrink_to_a_range_base_keeps_it_and_one_byte_more_releases_it) {
    fill_first_range();
    grow(100);
    break_region* second = newest_region;
    EXPECT_EQ(shrink(100), base() + R);
    EXPECT_EQ(newest_region, second);
    EXPECT_EQ(second->commit_top, base() + R);
    EXPECT_EQ(sim::reservation_count(), 2u);

    EXPECT_EQ(shrink(1), base() + R - 1);
    EXPECT_NE(newest_region, second);
    EXPECT_EQ(sim::reservation_count(), 1u);
    // The first range's record and the one made by setup.
    EXPECT_EQ(sim::live_records(), 2u);
}

TEST_F(break_test, a_shrink_back_into_an_older_range_counts_only_its_handed_out_bytes) {
    grow(R - 3 * P - 100);  // used_top 100 bytes below a page, 3 pages unused
    ASSERT_TRUE(sim::take(base() + R, R));
    grow(4 * P);  // non-adjacent: the old range's rest is committed, unused
    break_region* old = newest_region->older;
    ASSERT_EQ(old->commit_top, base() + R);
    // The newer range gives up its 4P and is released, and only the last 50 bytes come off the old
    // break. The unused tail does not count towards the shrink.
    EXPECT_EQ(shrink(4 * P + 50), base() + R - 3 * P - 150);
    EXPECT_EQ(newest_region, old);
    // The excess is now 3P + 150 bytes, of which three whole pages go.
    EXPECT_EQ(old->commit_top, base() + R - 3 * P);
    EXPECT_EQ(sim::committed_bytes(), R - 3 * P);
}

TEST_F(break_test, a_shrink_below_the_bottom_fails_and_leaves_the_break_at_zero) {
    move_break(0);
    EXPECT_EQ(shrink(1), FAILED_ADDRESS);
    EXPECT_EQ(move_break(0), 0u);
}

TEST_F(break_test, a_failed_decommit_leaves_the_break_where_it_was) {
    grow(2 * P);
    sim::fail_next(sim::call::decommit);
    EXPECT_EQ(shrink(P), FAILED_ADDRESS);
    // The break moves only once the decommit has succeeded, so it never disagrees with what is
    // committed.
    EXPECT_EQ(move_break(0), base() + 2 * P);
    EXPECT_EQ(sim::committed_bytes(), 2 * P);
}

TEST_F(break_test, a_failed_release_leaves_the_range_recorded) {
    fill_first_range();
    grow(100);
    sim::fail_next(sim::call::release);
    // Shrinking by 200 exceeds the 100 bytes used in the second range, so the whole range has to
    // be released first.
    EXPECT_EQ(shrink(200), FAILED_ADDRESS);
    EXPECT_EQ(sim::reservation_count(), 2u);
    EXPECT_EQ(move_break(0), base() + R + 100);
}

TEST_F(break_test, a_refused_record_release_still_drops_the_released_range) {
    fill_first_range();
    grow(100);
    sim::fail_next(sim::call::record_free);
    EXPECT_EQ(shrink(200), FAILED_ADDRESS);
    EXPECT_EQ(sim::reservation_count(), 1u);
    EXPECT_EQ(newest().reserve_top, base() + R);  // the list no longer names it
    // The call reports failure, yet the second range's 100 bytes are gone; the other 100 were not
    // taken from the first range.
    EXPECT_EQ(move_break(0), base() + R);
}

}  // namespace
}  // namespace vellum::test
