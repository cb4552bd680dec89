// The largest block an allocator grants now: a binary search on the
// request's size, each granted block given back at once. The search runs
// in a copy of the process where the system makes one, so that an
// allocator that dies on a huge request (rather than refusing it) leaves
// the workload alive: the request it died on counts as refused, and the
// search goes on from there in a new copy.
#pragma once

#include <cstdint>

#include "bench/harness/system.h"

namespace bench {

// No request of a 32-bit program is larger.
inline constexpr std::uint64_t REQUEST_LIMIT = 1ull << 32;

// Shared with the copies: every size granted is at most accepted, every
// size refused at least refused; probing is the request in flight (0:
// none), so that a copy that dies names the request it died on.
struct probe_state {
    volatile std::uint64_t accepted;
    volatile std::uint64_t refused;
    volatile std::uint64_t probing;
};

// Halves [accepted, refused) until they meet; grants(size) asks for a block
// of size and gives it back.
template <class Grants>
void narrow(probe_state& state, Grants grants) {
    while (state.refused - state.accepted > 1) {
        const std::uint64_t middle = state.accepted + (state.refused - state.accepted) / 2;
        state.probing = middle;
        if (grants(middle)) {
            state.accepted = middle;
        } else {
            state.refused = middle;
        }
        state.probing = 0;
    }
}

template <class Allocator>
bool grants(std::uint64_t size) {
    void* block = Allocator::allocate(static_cast<std::uint32_t>(size));
    if (block == nullptr) {
        return false;
    }
    Allocator::release(block);
    return true;
}

template <class Allocator>
void narrow_with(void* state) {
    narrow(*static_cast<probe_state*>(state), grants<Allocator>);
}

struct largest_block {
    std::uint64_t bytes = 0;
    bool crashed = false;  // a request the allocator died on counted as refused
};

// state is shared memory (sys::shared_scratch).
template <class Allocator>
largest_block probe_largest(probe_state& state) {
    state.accepted = 0;
    state.refused = REQUEST_LIMIT;
    state.probing = 0;
    largest_block found;
    while (state.refused - state.accepted > 1) {
        if (sys::run_in_copy(narrow_with<Allocator>, &state)) {
            continue;
        }
        found.crashed = true;
        if (state.probing == 0) {
            break;  // died between requests: nothing more to learn from a new copy
        }
        state.refused = state.probing;
        state.probing = 0;
    }
    found.bytes = state.accepted;
    return found;
}

}  // namespace bench
