// A check of a block that costs two words whatever its size: the first and
// the last word carry values made from the block's slot in its table and
// its size, so that a block that another one overlaps, or that was handed
// out twice, no longer matches, and the pages between stay untouched.
#pragma once

#include <cstdint>
#include <cstring>

namespace bench {

inline constexpr std::uint32_t INDEX_STAMP_MIN_SIZE = 2 * sizeof(std::uint32_t);
inline constexpr std::uint32_t INDEX_STAMP_MIX = 0x9e3779b9u;
inline constexpr std::uint32_t INDEX_STAMP_TAIL = 0x85ebca6bu;

inline std::uint32_t index_head(std::uint32_t index, std::uint32_t size) {
    return (index * INDEX_STAMP_MIX) ^ size;
}

// Differs from the head, so that a word copied from one end to the other
// does not pass.
inline std::uint32_t index_tail(std::uint32_t index, std::uint32_t size) {
    return index_head(index, size) * INDEX_STAMP_TAIL + 1;
}

// Blocks are at least INDEX_STAMP_MIN_SIZE bytes; the last word need not
// be aligned.
inline void index_stamp(void* block, std::uint32_t index, std::uint32_t size) {
    auto* bytes = static_cast<unsigned char*>(block);
    const std::uint32_t head = index_head(index, size);
    const std::uint32_t tail = index_tail(index, size);
    std::memcpy(bytes, &head, sizeof head);
    std::memcpy(bytes + size - sizeof tail, &tail, sizeof tail);
}

inline bool index_stamp_intact(const void* block, std::uint32_t index, std::uint32_t size) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    std::uint32_t head = 0;
    std::uint32_t tail = 0;
    std::memcpy(&head, bytes, sizeof head);
    std::memcpy(&tail, bytes + size - sizeof tail, sizeof tail);
    return head == index_head(index, size) && tail == index_tail(index, size);
}

}  // namespace bench
