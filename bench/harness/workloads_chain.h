// chain-N: a line of threads joined by single-producer, single-consumer
// rings. The first allocates blocks and passes them on; each one after it
// checks and releases what it receives and passes on a block of its own;
// the last only releases. On one thread, the thread is both ends of one
// ring, so that blocks live as long as a ring's worth of allocations.
#pragma once

#include <cstdint>
#include <new>

#include "bench/harness/block_stamp.h"
#include "bench/harness/spsc_ring.h"
#include "bench/harness/team.h"

namespace bench {

inline constexpr std::uint64_t CHAIN_BLOCKS_FULL = 250'000;
inline constexpr std::uint64_t CHAIN_BLOCKS_QUICK = 10'000;

struct chain_line : team {
    using team::team;

    std::uint64_t blocks = 0;  // passed along each ring
    std::uint32_t seed = 0;
    spsc_ring* rings = nullptr;  // threads - 1 of them, at least one
};

// A block of the thread's own, stamped and passed on; false on failure.
template <class Calls>
bool pass_on(spsc_ring& ring, xorshift& random, Calls& calls, chain_line& line) {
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
bool take_in(spsc_ring& ring, Calls& calls, chain_line& line) {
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
void drain(spsc_ring& ring, chain_line& line) {
    while (!ring.empty()) {
        Allocator::release(ring.pop(line));
    }
}

template <class Allocator, bool Timed>
void chain_member(unsigned index, void* context) {
    auto& line = *static_cast<chain_line*>(context);
    caller<Allocator, Timed> calls(line.histogram(index));
    xorshift random(thread_seed(line.seed, index));
    const unsigned last = line.threads - 1;
    line.start.arrive();
    std::uint64_t done = 0;
    if (line.threads == 1) {
        spsc_ring& ring = line.rings[0];
        for (; done < line.blocks; ++done) {
            if ((ring.full() && !take_in(ring, calls, line)) || !pass_on(ring, random, calls, line)) {
                break;
            }
        }
        while (!ring.empty() && take_in(ring, calls, line)) {
        }
    } else {
        for (; done < line.blocks; ++done) {
            if ((index > 0 && !take_in(line.rings[index - 1], calls, line)) ||
                (index < last && !pass_on(line.rings[index], random, calls, line))) {
                break;
            }
        }
    }
    // Each thread that releases counts its releases and the allocations of
    // the blocks it received.
    if (index > 0 || line.threads == 1) {
        line.operations.fetch_add(2 * done);
    }
    line.finish.arrive();
    if (index > 0) {
        drain<Allocator>(line.rings[index - 1], line);
    } else if (line.threads == 1) {
        drain<Allocator>(line.rings[0], line);
    }
}

template <class Allocator, bool Timed>
outcome run_chain(const settings& chosen) {
    const unsigned threads = chosen.threads;
    chain_line line(threads, histograms_for<Timed>(threads));
    line.blocks = steps_for(chosen, CHAIN_BLOCKS_FULL, CHAIN_BLOCKS_QUICK);
    line.seed = chosen.seed;
    const unsigned rings = threads > 1 ? threads - 1 : 1;
    void* memory = sys::scratch(rings * sizeof(spsc_ring));
    if (memory != nullptr) {
        line.rings = static_cast<spsc_ring*>(memory);
        for (unsigned i = 0; i < rings; ++i) {
            new (line.rings + i) spsc_ring();
        }
    }
    const bool ready = line.rings != nullptr && (!Timed || line.histograms != nullptr);
    return run_team<Allocator>(line, chain_member<Allocator, Timed>, &line, ready ? nullptr : "no-scratch");
}

}  // namespace bench
