#include "tests/fuzz/fuzz_patterns.h"

#include "tests/stress/block_pattern.h"

namespace vellum::reliability {
namespace {

// Blocks up to twice EDGE are patterned whole; larger ones at both ends and in
// one word every STRIDE bytes between (one page in three, at shifting
// offsets), which still catches a block that overlaps another or a header
// written over its payload.
constexpr std::size_t EDGE = 1024;
constexpr std::size_t STRIDE = 12 * 1024 + 8;
constexpr std::size_t WORD = 4;

}  // namespace

void fuzz_fill_pattern(void* block, std::size_t size, std::uint32_t id) {
    const std::uint32_t seed = pattern_seed(block, id);
    if (size <= 2 * EDGE) {
        fill_pattern_range(block, seed, 0, size);
        return;
    }
    fill_pattern_range(block, seed, 0, EDGE);
    for (std::size_t at = EDGE; at + WORD <= size - EDGE; at += STRIDE) {
        fill_pattern_range(block, seed, at, at + WORD);
    }
    fill_pattern_range(block, seed, size - EDGE, size);
}

std::size_t fuzz_check_pattern(const void* block, std::size_t size, std::uint32_t id) {
    const std::uint32_t seed = pattern_seed(block, id);
    if (size <= 2 * EDGE) {
        return find_pattern_mismatch(block, seed, 0, size);
    }
    std::size_t bad = find_pattern_mismatch(block, seed, 0, EDGE);
    if (bad != EDGE) {
        return bad;
    }
    for (std::size_t at = EDGE; at + WORD <= size - EDGE; at += STRIDE) {
        bad = find_pattern_mismatch(block, seed, at, at + WORD);
        if (bad != at + WORD) {
            return bad;
        }
    }
    return find_pattern_mismatch(block, seed, size - EDGE, size);
}

}  // namespace vellum::reliability
