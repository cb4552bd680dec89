// The byte pattern that reliability programs write into every block they
// hold: derived from the block's address and an id, so that a block that
// overlaps another, moves, or is overwritten by its neighbour shows up as a
// mismatch when the pattern is checked before release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vellum::reliability {

// A block a reliability program holds: where it is, how many bytes it asked
// for, and the id its pattern was made from.
struct block {
    void* pointer;
    std::uint32_t size;
    std::uint32_t id;
};

// The first word of a block's pattern: a mix of its address and id.
inline std::uint32_t pattern_seed(const void* block, std::uint32_t id) {
    std::uint32_t x =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block)) ^ (id * 0x9E3779B1u);
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// Word k of a block's pattern; the step is odd so that no two words of one
// block repeat within 2^32 words.
inline std::uint32_t pattern_word(std::uint32_t seed, std::size_t k) {
    return seed + static_cast<std::uint32_t>(k) * 0x01000193u;
}

inline unsigned char pattern_byte(std::uint32_t seed, std::size_t offset) {
    const std::uint32_t w = pattern_word(seed, offset / 4);
    return static_cast<unsigned char>(w >> (8 * (offset % 4)));
}

// Writes the pattern over bytes [from, to) of a block of at least to bytes.
inline void fill_pattern_range(void* block, std::uint32_t seed, std::size_t from, std::size_t to) {
    unsigned char* bytes = static_cast<unsigned char*>(block);
    std::size_t i = from;
    for (; i < to && i % 4 != 0; ++i) {
        bytes[i] = pattern_byte(seed, i);
    }
    for (; i + 4 <= to; i += 4) {
        const std::uint32_t w = pattern_word(seed, i / 4);
        std::memcpy(bytes + i, &w, 4);
    }
    for (; i < to; ++i) {
        bytes[i] = pattern_byte(seed, i);
    }
}

// The offset of the first byte in [from, to) that differs from the pattern,
// or to when all match.
inline std::size_t find_pattern_mismatch(const void* block, std::uint32_t seed, std::size_t from,
                                         std::size_t to) {
    const unsigned char* bytes = static_cast<const unsigned char*>(block);
    std::size_t i = from;
    for (; i < to && i % 4 != 0; ++i) {
        if (bytes[i] != pattern_byte(seed, i)) {
            return i;
        }
    }
    for (; i + 4 <= to; i += 4) {
        std::uint32_t w;
        std::memcpy(&w, bytes + i, 4);
        if (w != pattern_word(seed, i / 4)) {
            break;
        }
    }
    for (; i < to; ++i) {
        if (bytes[i] != pattern_byte(seed, i)) {
            return i;
        }
    }
    return to;
}

inline void fill_pattern(void* block, std::size_t size, std::uint32_t id) {
    fill_pattern_range(block, pattern_seed(block, id), 0, size);
}

// Offset of the first wrong byte of a block, or size when the block is intact.
inline std::size_t check_pattern(const void* block, std::size_t size, std::uint32_t id) {
    return find_pattern_mismatch(block, pattern_seed(block, id), 0, size);
}

// Prints a damaged block: where, which id, and up to 16 expected and found
// bytes from the first wrong one.
inline void report_damaged_block(std::FILE* out, const char* who, const void* block, std::size_t size,
                                 std::uint32_t id, std::size_t offset) {
    const std::uint32_t seed = pattern_seed(block, id);
    const unsigned char* bytes = static_cast<const unsigned char*>(block);
    std::fprintf(out, "%s: FAULT block %p size %lu id %lu: byte %lu differs\n  expected", who, block,
                 static_cast<unsigned long>(size), static_cast<unsigned long>(id),
                 static_cast<unsigned long>(offset));
    constexpr std::size_t SHOWN = 16;
    for (std::size_t i = offset; i < size && i < offset + SHOWN; ++i) {
        std::fprintf(out, " %02x", pattern_byte(seed, i));
    }
    std::fprintf(out, "\n  found   ");
    for (std::size_t i = offset; i < size && i < offset + SHOWN; ++i) {
        std::fprintf(out, " %02x", bytes[i]);
    }
    std::fprintf(out, "\n");
}

}  // namespace vellum::reliability
