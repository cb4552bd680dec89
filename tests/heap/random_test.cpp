// A seeded random workload of mixed sizes, every block filled with a pattern
// from its address and checked before release, the walk after every step.
#include <cstdint>
#include <random>

#include "heap_fixture.h"

namespace vellum::test {
namespace {

class random_test : public heap_test, public ::testing::WithParamInterface<std::uint32_t> {};

// The byte follows from its address alone, so a block can be checked later with nothing stored but
// its pointer and size.
std::uint8_t pattern_byte(const void* block, word i) {
    const word a = address_of(block) + i;
    return static_cast<std::uint8_t>((a * 2654435761u) >> 24);
}

void fill(void* block, word size) {
    auto* bytes = static_cast<std::uint8_t*>(block);
    for (word i = 0; i < size; ++i) {
        bytes[i] = pattern_byte(block, i);
    }
}

// Returns the first offset whose byte is not the pattern, or size.
word first_damage(const void* block, word size) {
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    for (word i = 0; i < size; ++i) {
        if (bytes[i] != pattern_byte(block, i)) {
            return i;
        }
    }
    return size;
}

// Mostly small sizes, some medium, a few up to 8 MiB.
word random_size(std::mt19937& rng) {
    // Of 100 picks, 70 give 0 to 128 bytes, 25 stay below 8 KiB, 4 below 512 KiB and 1 below 8
    // MiB. The last two ranges reach past the mapping threshold, so mapped chunks take part as
    // well.
    const word pick = rng() % 100;
    if (pick < 70) {
        return rng() % 129;
    }
    if (pick < 95) {
        return rng() % 8192;
    }
    if (pick < 99) {
        return rng() % 0x80000;
    }
    return rng() % 0x800000;
}

TEST_P(random_test, blocks_keep_their_contents_and_the_heap_stays_consistent) {
    const std::uint32_t seed = GetParam();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    struct block {
        void* p;
        word size;
    };
    std::vector<block> blocks;
    constexpr int STEPS = 3000;
    constexpr std::size_t MAX_LIVE = 200;
    for (int step = 0; step < STEPS; ++step) {
        // An empty list forces an allocation, since the release branch takes a remainder by
        // blocks.size(). At MAX_LIVE a release is forced.
        const bool allocate = blocks.empty() || (blocks.size() < MAX_LIVE && rng() % 100 < 55);
        if (allocate) {
            const word size = random_size(rng);
            void* p = alloc(size);
            ASSERT_NE(p, nullptr) << "step " << step << " size " << size;
            ASSERT_EQ(address_of(p) % CHUNK_ALIGNMENT, 0u);
            fill(p, size);
            blocks.push_back({p, size});
        } else {
            const std::size_t i = rng() % blocks.size();
            const block b = blocks[i];
            // Checked before the release, after which the heap may write its links into the block.
            // A block of size 0 passes, as first_damage then returns 0.
            ASSERT_EQ(first_damage(b.p, b.size), b.size) << "step " << step << " block " << b.p;
            blocks[i] = blocks.back();
            blocks.pop_back();
            release(b.p);
        }
        // The walk reports through EXPECT, which does not stop the test; returning here keeps the
        // first broken step from being buried under later ones.
        if (HasFailure()) {
            return;
        }
    }
    for (const block& b : blocks) {
        ASSERT_EQ(first_damage(b.p, b.size), b.size);
        release(b.p);
    }
    // With every block released, no mapping may remain.
    EXPECT_EQ(the_heap.map_count, 0);
    EXPECT_EQ(the_heap.mapped_bytes, 0u);
}

INSTANTIATE_TEST_SUITE_P(seeds, random_test, ::testing::Values(1u, 2u, 3u, 0xC0FFEEu));

}  // namespace
}  // namespace vellum::test
