// The address-to-id table of the trace: growth, overwrites and deletions in
// any order keep every id findable.
#include "products/trace/block_ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace vellum::preload::trace {
namespace {

// Enough entries to make the table double several times.
constexpr std::uint32_t BLOCKS = 300000;

class BlockIds : public ::testing::Test {
  protected:
    void TearDown() override { forget_all_blocks(); }
};

TEST_F(BlockIds, EveryIdComesBackOnceInAnyOrder) {
    std::vector<std::uint32_t> addresses;
    for (std::uint32_t i = 1; i <= BLOCKS; ++i) {
        addresses.push_back(i * 8 + (i % 7) * 0x100000);
    }
    for (std::uint32_t i = 0; i < BLOCKS; ++i) {
        ASSERT_TRUE(remember_block(addresses[i], i + 1));
    }
    std::vector<std::uint32_t> order(BLOCKS);
    for (std::uint32_t i = 0; i < BLOCKS; ++i) {
        order[i] = i;
    }
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    // Deleting half first moves entries around; the other half must survive it.
    for (std::uint32_t k = 0; k < BLOCKS; ++k) {
        const std::uint32_t i = order[k];
        ASSERT_EQ(forget_block(addresses[i]), i + 1) << "address " << addresses[i];
        ASSERT_EQ(forget_block(addresses[i]), 0u);
    }
}

TEST_F(BlockIds, UnknownAddressGivesZero) {
    EXPECT_EQ(forget_block(0x1000), 0u);
    ASSERT_TRUE(remember_block(0x1000, 5));
    EXPECT_EQ(forget_block(0x1008), 0u);
    EXPECT_EQ(forget_block(0x1000), 5u);
}

TEST_F(BlockIds, RememberingAnAddressAgainReplacesItsId) {
    ASSERT_TRUE(remember_block(0x2000, 1));
    ASSERT_TRUE(remember_block(0x2000, 9));
    EXPECT_EQ(forget_block(0x2000), 9u);
    EXPECT_EQ(forget_block(0x2000), 0u);
}

TEST_F(BlockIds, InterleavedChurnMatchesAReference) {
    std::mt19937 random(11);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> live;
    std::uint32_t next_id = 1;
    for (int step = 0; step < 200000; ++step) {
        if (live.empty() || random() % 3 != 0) {
            const std::uint32_t a = (random() % 0x100000 + 1) * 8;
            if (std::any_of(live.begin(), live.end(), [&](const auto& e) { return e.first == a; })) {
                continue;
            }
            ASSERT_TRUE(remember_block(a, next_id));
            live.emplace_back(a, next_id++);
            if (live.size() > 5000) {
                std::swap(live[random() % live.size()], live.back());
                ASSERT_EQ(forget_block(live.back().first), live.back().second);
                live.pop_back();
            }
        } else {
            std::swap(live[random() % live.size()], live.back());
            ASSERT_EQ(forget_block(live.back().first), live.back().second);
            live.pop_back();
        }
    }
    for (const auto& [a, id] : live) {
        ASSERT_EQ(forget_block(a), id);
    }
}

}  // namespace
}  // namespace vellum::preload::trace
