// A check of a block's contents that needs no table: the block carries its
// size and a tag made from its size and address in its first two words,
// and the tag again in its last four bytes. A block that another one
// overlaps, or that was handed out twice, no longer matches.
#pragma once

#include <cstdint>
#include <cstring>

namespace bench {

inline constexpr std::uint32_t STAMP_MIN_SIZE = 8;
inline constexpr std::uint32_t STAMP_TAIL_FROM = 12;  // smaller blocks keep no copy at the end
inline constexpr std::uint32_t STAMP_MIX = 0x9e3779b9u;

inline std::uint32_t stamp_tag(const void* block, std::uint32_t size) {
    const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block));
    return (address ^ size) * STAMP_MIX;
}

// Blocks are at least STAMP_MIN_SIZE bytes.
inline void stamp(void* block, std::uint32_t size) {
    auto* bytes = static_cast<unsigned char*>(block);
    const std::uint32_t tag = stamp_tag(block, size);
    std::memcpy(bytes, &size, sizeof size);
    std::memcpy(bytes + sizeof size, &tag, sizeof tag);
    if (size >= STAMP_TAIL_FROM) {
        std::memcpy(bytes + size - sizeof tag, &tag, sizeof tag);
    }
}

inline bool stamp_intact(const void* block) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    std::uint32_t size = 0;
    std::uint32_t tag = 0;
    std::memcpy(&size, bytes, sizeof size);
    std::memcpy(&tag, bytes + sizeof size, sizeof tag);
    if (size < STAMP_MIN_SIZE || tag != stamp_tag(block, size)) {
        return false;
    }
    if (size < STAMP_TAIL_FROM) {
        return true;
    }
    std::uint32_t tail = 0;
    std::memcpy(&tail, bytes + size - sizeof tail, sizeof tail);
    return tail == tag;
}

}  // namespace bench
