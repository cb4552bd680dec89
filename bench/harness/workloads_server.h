// server-N: each thread keeps a table of live blocks of small sizes and
// replaces random ones, as a server's request handlers do; after every
// round each table moves on to the next thread, so that most blocks are
// released by a thread other than the one that allocated them. Every
// thread does the same fixed number of replacements.
#pragma once

#include <cstdint>

#include "bench/harness/block_stamp.h"
#include "bench/harness/team.h"

namespace bench {

inline constexpr std::uint32_t SERVER_SLOTS = 1024;
inline constexpr unsigned SERVER_ROUNDS = 8;
inline constexpr std::uint64_t SERVER_STEPS_FULL = 256'000;
inline constexpr std::uint64_t SERVER_STEPS_QUICK = 4'000;

// 8 bytes to 1 KiB, most of them small: half up to 64 bytes, 30% up to
// 128, 15% up to 512, 5% up to 1 KiB.
inline std::uint32_t server_size(xorshift& random) {
    const std::uint32_t pick = random.below(100);
    if (pick < 50) {
        return random.between(8, 64);
    }
    if (pick < 80) {
        return random.between(65, 128);
    }
    if (pick < 95) {
        return random.between(129, 512);
    }
    return random.between(513, 1024);
}

// Checks and releases the block in slot and puts a new one of size there;
// the reason on failure.
template <class Calls>
const char* replace_block(void*& slot, std::uint32_t size, Calls& calls) {
    if (!stamp_intact(slot)) {
        return "corrupt-block";
    }
    calls.release(slot);
    slot = calls.allocate(size);
    if (slot == nullptr) {
        return "out-of-memory";
    }
    stamp(slot, size);
    return nullptr;
}

// Allocates and stamps a block for every slot; false when one fails.
template <class Allocator>
bool fill_blocks(void** slots, std::uint32_t count, std::uint32_t (*draw)(xorshift&), xorshift& random) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t size = draw(random);
        slots[i] = Allocator::allocate(size);
        if (slots[i] == nullptr) {
            return false;
        }
        stamp(slots[i], size);
    }
    return true;
}

template <class Allocator>
void release_blocks(void** slots, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        if (slots[i] != nullptr) {
            Allocator::release(slots[i]);
            slots[i] = nullptr;
        }
    }
}

struct server_floor : team {
    server_floor(unsigned count, latency_histogram* tables) : team(count, tables), rounds(count) {}

    round_barrier rounds;
    std::uint64_t steps_per_round = 0;
    std::uint32_t seed = 0;
    void** tables = nullptr;  // SERVER_SLOTS per thread
};

template <class Allocator, bool Timed>
void server_member(unsigned index, void* context) {
    auto& floor = *static_cast<server_floor*>(context);
    caller<Allocator, Timed> calls(floor.histogram(index));
    xorshift random(thread_seed(floor.seed, index));
    if (!fill_blocks<Allocator>(floor.tables + index * SERVER_SLOTS, SERVER_SLOTS, server_size, random)) {
        floor.fail("out-of-memory");
    }
    floor.start.arrive();
    std::uint64_t done = 0;
    unsigned table = index;
    for (unsigned round = 0; round < SERVER_ROUNDS; ++round) {
        table = (index + round) % floor.threads;
        void** slots = floor.tables + table * SERVER_SLOTS;
        for (std::uint64_t step = 0; step < floor.steps_per_round && !floor.failed(); ++step) {
            void*& slot = slots[random.below(SERVER_SLOTS)];
            const char* error = replace_block(slot, server_size(random), calls);
            if (error != nullptr) {
                floor.fail(error);
                slot = nullptr;
            }
            ++done;
        }
        if (round + 1 < SERVER_ROUNDS) {
            floor.rounds.arrive();
        }
    }
    floor.operations.fetch_add(2 * done);
    floor.finish.arrive();
    release_blocks<Allocator>(floor.tables + table * SERVER_SLOTS, SERVER_SLOTS);
}

template <class Allocator, bool Timed>
outcome run_server(const settings& chosen) {
    const unsigned threads = chosen.threads;
    server_floor floor(threads, histograms_for<Timed>(threads));
    floor.steps_per_round = steps_for(chosen, SERVER_STEPS_FULL, SERVER_STEPS_QUICK) / SERVER_ROUNDS;
    floor.seed = chosen.seed;
    floor.tables = static_cast<void**>(sys::scratch(threads * SERVER_SLOTS * sizeof(void*)));
    const bool ready = floor.tables != nullptr && (!Timed || floor.histograms != nullptr);
    return run_team<Allocator>(floor, server_member<Allocator, Timed>, &floor,
                               ready ? nullptr : "no-scratch");
}

}  // namespace bench
