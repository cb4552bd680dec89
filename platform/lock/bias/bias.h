// The state that lets one thread at a time own the heap lock without an
// atomic instruction: shared by both platforms' locks, which put it beside
// their own fallback lock.
#pragma once

#include <cstdint>

namespace vellum::platform {

// How many holds of the fallback lock in a row, with no other thread waiting
// or in between, earn a thread the bias; the count doubles after every
// revocation up to most_holds, so a host whose threads share the lock soon
// stops paying for revocations.
struct bias_policy {
    std::uint32_t first_holds;
    std::uint32_t most_holds;
};

inline constexpr bias_policy DEFAULT_BIAS_POLICY{1024, 1u << 20};

// The owner marks itself inside in a word picked by a hash of its own id,
// so that a thread that read the owner word just before losing the bias can
// only ever write its own slot, never the next owner's.
inline constexpr unsigned BIAS_SLOT_BITS = 7;
inline constexpr unsigned BIAS_SLOTS = 1u << BIAS_SLOT_BITS;

// Thread ids are multiples of four on both platforms (a thread block's
// address, a thread id), which leaves the owner word's two low bits free:
// one marks a revocation under way, the other a bias held by a slice owner
// for its slice while others queue, whose calls go a way of their own.
inline constexpr std::uint32_t REVOKING = 1;
inline constexpr std::uint32_t SLICE_OWNED = 2;

inline std::uint32_t bias_thread(std::uint32_t owner_word) { return owner_word & ~(REVOKING | SLICE_OWNED); }

inline unsigned bias_slot(std::uint32_t thread) { return (thread * 2654435761u) >> (32 - BIAS_SLOT_BITS); }

// The bookkeeping of the fallback lock's holders, beside the fallback's own
// word: the holder has that line to itself when it leaves, so counting
// costs no extra transfer of a line between processors.
struct bias_books {
    std::uint32_t holds_needed;  // 0: this lock never biases
    std::uint32_t most_holds;
    std::uint32_t candidate;  // the thread that took the fallback last
    std::uint32_t streak;     // its holds in a row
    std::uint32_t grants;
    std::uint32_t revocations;
    // Slice owners' biases: taking one back is a handover, not a sign that
    // the lock is shared, so the holds needed stay as they are.
    std::uint32_t slice_grants;
    std::uint32_t slice_revocations;
    std::uint32_t waits;  // enters that found the lock taken and had to wait
};

// On lines of their own: read by the owner on every call, written rarely.
struct bias_state {
    // The owner's thread id, 0 for none, with SLICE_OWNED set for a slice
    // owner's and REVOKING set while another thread takes the bias away.
    alignas(64) std::uint32_t owner;
    alignas(64) std::uint32_t inside[BIAS_SLOTS];
    // A revoked owner may still be between reading the owner word and
    // marking itself inside; its slot goes to no one else until it has been
    // through the fallback lock.
    std::uint32_t revoked_in_slot[BIAS_SLOTS];
};

}  // namespace vellum::platform
