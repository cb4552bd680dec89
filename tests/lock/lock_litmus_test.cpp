// The heap lock's litmus test on Linux: exact shared data and no overlap
// while the bias moves from thread to thread, many times over.
#include "tests/lock/lock_litmus.h"

#include <gtest/gtest.h>

namespace vellum {
namespace {

// Enough revocations that each run tries the owner-versus-revoker race
// thousands of times; without the barrier this fails within a run or two.
constexpr std::uint32_t FEWEST_REVOCATIONS = 1000;

TEST(LockLitmus, SharedDataStaysExactWhileTheBiasMoves) {
    const litmus::outcome o = litmus::run_litmus(litmus::settings{});
    EXPECT_EQ(o.counted, o.holds);
    EXPECT_EQ(o.overlaps, 0u);
    EXPECT_GE(o.revocations, FEWEST_REVOCATIONS);
    EXPECT_GE(o.grants, o.revocations);
}

// The default policy on the same pattern: the bias settles, and every hold
// is still counted.
TEST(LockLitmus, SharedDataStaysExactUnderTheDefaultPolicy) {
    litmus::settings s;
    s.policy = platform::DEFAULT_BIAS_POLICY;
    s.generations = 10;
    s.holds_per_burst = 4096;
    const litmus::outcome o = litmus::run_litmus(s);
    EXPECT_TRUE(o.exact()) << o.counted << " of " << o.holds << ", " << o.overlaps << " overlaps";
    EXPECT_GE(o.grants, 1u);
}

}  // namespace
}  // namespace vellum
