// A seeded workload that fills large bins with long runs of equal sizes (the
// shape of a database that frees thousands of same-size pages at once),
// mixed with small blocks that keep the large ones apart and feed the fast
// lists. The walk runs after every step, and every address handed out and
// the order of every large bin after every step go into a digest. The
// digests were recorded with large bins searched by plain list walks, so a
// faster search that chose one chunk differently, or put one chunk in
// another place, would change them.
#include <cstdint>
#include <random>

#include "heap_fixture.h"

namespace vellum::test {
namespace {

constexpr std::uint64_t DIGEST_SEED = 0xcbf29ce484222325ull;
constexpr std::uint64_t DIGEST_PRIME = 0x100000001b3ull;

void fold(std::uint64_t& digest, word value) {
    for (int i = 0; i < 4; ++i) {
        digest = (digest ^ ((value >> (8 * i)) & 0xFF)) * DIGEST_PRIME;
    }
}

// Requests that share a few chunk sizes in two bins (around 1 KiB and
// around 4 KiB), the sizes a page cache asks for, and now and then any size
// up to 8 KiB.
word large_request(std::mt19937& rng) {
    static constexpr word COMMON[] = {1000, 1016, 1020, 1024, 1024, 1024, 1040, 1100, 1260, 4096, 4096, 4264};
    if (rng() % 10 == 0) {
        return 245 + rng() % 8000;
    }
    return COMMON[rng() % std::size(COMMON)];
}

word small_request(std::mt19937& rng) { return 8 + rng() % 100; }

class equal_size_runs_test : public heap_test,
                             public ::testing::WithParamInterface<std::pair<std::uint32_t, std::uint64_t>> {
  protected:
    // Every large bin's members, first to last, as offsets from the heap's base.
    void fold_large_bins(std::uint64_t& digest) {
        for (int i = FIRST_LARGE_BIN; i <= LAST_BIN; ++i) {
            chunk* head = bin_at(the_heap, i);
            for (chunk* c = head->forward; c != head; c = c->forward) {
                fold(digest, address_of(c) - base());
            }
            fold(digest, 0);
        }
    }

    void* counted_alloc(word request, std::uint64_t& digest) {
        void* p = alloc(request);
        fold(digest, p == nullptr ? 0 : address_of(p) - base());
        return p;
    }
};

TEST_P(equal_size_runs_test, bins_and_addresses_follow_the_plain_list_order) {
    const auto [seed, expected] = GetParam();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::vector<void*> blocks;
    std::uint64_t digest = DIGEST_SEED;
    constexpr int STEPS = 6000;
    constexpr std::size_t MAX_LIVE = 600;
    constexpr std::size_t BURST = 40;

    for (int step = 0; step < STEPS && !HasFailure(); ++step) {
        const word pick = rng() % 100;
        if (blocks.empty() || (pick < 50 && blocks.size() < MAX_LIVE)) {
            blocks.push_back(counted_alloc(large_request(rng), digest));
            if (rng() % 10 < 7) {
                blocks.push_back(counted_alloc(small_request(rng), digest));
            }
        } else if (pick < 62) {
            blocks.push_back(counted_alloc(small_request(rng), digest));
        } else if (pick < 99) {
            const std::size_t i = rng() % blocks.size();
            release(blocks[i]);
            blocks[i] = blocks.back();
            blocks.pop_back();
        } else {
            // A burst of releases, as at the end of a transaction.
            for (std::size_t n = 0; n < BURST && !blocks.empty(); ++n) {
                const std::size_t i = rng() % blocks.size();
                release(blocks[i]);
                blocks[i] = blocks.back();
                blocks.pop_back();
            }
        }
        fold_large_bins(digest);
    }
    for (void* p : blocks) {
        release(p);
    }
    fold_large_bins(digest);
    EXPECT_EQ(digest, expected) << std::hex << "digest 0x" << digest;
}

INSTANTIATE_TEST_SUITE_P(seeds, equal_size_runs_test,
                         ::testing::Values(std::pair{1u, 0x77bb46a77152d679ull},
                                           std::pair{2u, 0x291e3b39eb0927b0ull},
                                           std::pair{0x5153c0deu, 0x69f937f0d538d523ull}));

}  // namespace
}  // namespace vellum::test
