// chain-N: a line of threads joined by single-producer, single-consumer
// rings. The first allocates blocks and passes them on; each one after it
// checks and releases what it receives and passes on a block of its own;
// the last only releases. On one thread, the thread is both ends of one
// ring, so that blocks live as long as a ring's worth of allocations.
// The line's floor keeps every ring full (see chain_member).
#pragma once

#include <cstdint>
#include <new>

#include "bench/harness/block_stamp.h"
#include "bench/harness/crew.h"
#include "bench/harness/spsc_ring.h"
#include "bench/harness/team.h"

namespace bench {

inline constexpr std::uint64_t CHAIN_BLOCKS_FULL = 250'000;
inline constexpr std::uint64_t CHAIN_BLOCKS_QUICK = 10'000;

// A block of the thread's own, stamped and passed on; false on failure.
template <class Calls>
bool pass_on(spsc_ring& ring, xorshift& random, Calls& calls, team& line) {
    const std::uint32_t size = small_size(random);
    void* block = calls.allocate(size);
    if (block == nullptr) {
        line.fail("out-of-memory");
        return false;
    }
    stamp(block, size);
    return ring.push(block, line);
}

// The next block from the ring, checked and released; false on failure.
template <class Calls>
bool take_in(spsc_ring& ring, Calls& calls, team& line) {
    void* block = ring.pop(line);
    if (block == nullptr) {
        return false;
    }
    if (!stamp_intact(block)) {
        line.fail("corrupt-block");
        return false;
    }
    calls.release(block);
    return true;
}

template <class Allocator>
void drain(spsc_ring& ring, team& line) {
    while (!ring.empty()) {
        Allocator::release(ring.pop(line));
    }
}

// One link of the line: it takes in from the ring before it and passes on
// into the ring after it. In the floor a link steps only when the ring
// before it is full (or will get no more) and the ring after it has room,
// so that every ring holds as many blocks as it can, as one thread's ring
// does: the most live blocks the threads can have between them.
struct chain_member : plain_member {
    spsc_ring* rings;  // threads - 1 of them, at least one
    unsigned index;
    unsigned count;
    std::uint64_t blocks;
    xorshift random;
    std::uint64_t done = 0;

    chain_member(spsc_ring* all, unsigned at, unsigned threads, std::uint64_t total, std::uint32_t seed)
        : rings(all), index(at), count(threads), blocks(total), random(seed) {}

    bool takes_in() const { return index > 0; }
    bool passes_on() const { return index + 1 < count; }

    template <class Allocator>
    bool prepare(team&) {
        return true;
    }

    bool ready() const {
        if (count == 1) {
            return true;
        }
        if (takes_in()) {
            const spsc_ring& in = rings[index - 1];
            if (in.empty() || (!in.full() && in.pushed() != static_cast<std::uint32_t>(blocks))) {
                return false;
            }
        }
        return !passes_on() || !rings[index].full();
    }

    template <class Calls>
    pace step(Calls& calls, team& line) {
        if (count == 1) {
            return step_alone(calls, line);
        }
        if (done == blocks) {
            return pace::done;
        }
        if ((takes_in() && !take_in(rings[index - 1], calls, line)) ||
            (passes_on() && !pass_on(rings[index], random, calls, line))) {
            return pace::done;
        }
        return ++done == blocks ? pace::done : pace::more;
    }

    // One thread is both ends of one ring: a block lives for a ring's worth
    // of allocations, and the ring is emptied at the end.
    template <class Calls>
    pace step_alone(Calls& calls, team& line) {
        spsc_ring& ring = rings[0];
        if (done < blocks) {
            if ((ring.full() && !take_in(ring, calls, line)) || !pass_on(ring, random, calls, line)) {
                return pace::done;
            }
            ++done;
            return pace::more;
        }
        return !ring.empty() && take_in(ring, calls, line) ? pace::more : pace::done;
    }

    // Each link that releases counts its releases and the allocations of the
    // blocks it received.
    std::uint64_t operations() const { return takes_in() || count == 1 ? 2 * done : 0; }

    template <class Allocator>
    void release(team& line) {
        if (takes_in()) {
            drain<Allocator>(rings[index - 1], line);
        } else if (count == 1) {
            drain<Allocator>(rings[0], line);
        }
    }
};

template <class Allocator, bool Timed>
outcome run_chain(const settings& chosen) {
    const unsigned threads = chosen.threads;
    const std::uint64_t blocks = steps_for(chosen, CHAIN_BLOCKS_FULL, CHAIN_BLOCKS_QUICK);
    const unsigned ring_count = threads > 1 ? threads - 1 : 1;
    auto* rings = static_cast<spsc_ring*>(sys::scratch(ring_count * sizeof(spsc_ring)));
    chain_member* members = nullptr;
    if (rings != nullptr) {
        for (unsigned i = 0; i < ring_count; ++i) {
            new (rings + i) spsc_ring();
        }
        members = make_members<chain_member>(threads, [&](unsigned i) {
            return chain_member(rings, i, threads, blocks, thread_seed(chosen.seed, i));
        });
    }
    return run_crew<chain_member, Allocator, Timed>(chosen, members, threads);
}

}  // namespace bench
