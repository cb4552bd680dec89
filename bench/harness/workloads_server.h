// server-N: each thread keeps a table of live blocks of small sizes and
// replaces random ones, as a server's request handlers do; after every
// round each table moves on to the next thread, so that most blocks are
// released by a thread other than the one that allocated them. Every
// thread does the same fixed number of replacements.
#pragma once

#include <cstdint>

#include "bench/harness/block_stamp.h"
#include "bench/harness/crew.h"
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

// One thread's part: its own table filled first, then SERVER_ROUNDS rounds,
// round r on the table of thread index + r.
struct server_member : plain_member {
    void** tables;  // SERVER_SLOTS per thread
    unsigned index;
    unsigned count;
    std::uint64_t steps_per_round;
    xorshift random;
    unsigned round = 0;
    std::uint64_t in_round = 0;
    std::uint64_t done = 0;

    server_member(void** all, unsigned at, unsigned threads, std::uint64_t per_round, std::uint32_t seed)
        : tables(all), index(at), count(threads), steps_per_round(per_round), random(seed) {}

    void** table(unsigned of_round) const { return tables + (index + of_round) % count * SERVER_SLOTS; }

    template <class Allocator>
    bool prepare(team&) {
        return fill_blocks<Allocator>(table(0), SERVER_SLOTS, server_size, random);
    }

    template <class Calls>
    pace step(Calls& calls, team& members) {
        if (round == SERVER_ROUNDS) {
            return pace::done;
        }
        if (in_round < steps_per_round) {
            void*& slot = table(round)[random.below(SERVER_SLOTS)];
            const char* error = replace_block(slot, server_size(random), calls);
            ++done;
            if (error != nullptr) {
                members.fail(error);
                slot = nullptr;
                return pace::done;
            }
            if (++in_round < steps_per_round) {
                return pace::more;
            }
        }
        in_round = 0;
        return ++round == SERVER_ROUNDS ? pace::done : pace::round_end;
    }

    // The barriers between rounds not yet crossed.
    unsigned rounds_left() const { return round + 1 < SERVER_ROUNDS ? SERVER_ROUNDS - 1 - round : 0; }

    std::uint64_t operations() const { return 2 * done; }

    // Each thread's last table is another's: together they release them all.
    template <class Allocator>
    void release(team&) {
        release_blocks<Allocator>(table(SERVER_ROUNDS - 1), SERVER_SLOTS);
    }
};

template <class Allocator, bool Timed>
outcome run_server(const settings& chosen) {
    const unsigned threads = chosen.threads;
    const std::uint64_t per_round = steps_for(chosen, SERVER_STEPS_FULL, SERVER_STEPS_QUICK) / SERVER_ROUNDS;
    auto* tables = static_cast<void**>(sys::scratch(threads * SERVER_SLOTS * sizeof(void*)));
    server_member* members =
        tables == nullptr ? nullptr : make_members<server_member>(threads, [&](unsigned i) {
            return server_member(tables, i, threads, per_round, thread_seed(chosen.seed, i));
        });
    return run_crew<server_member, Allocator, Timed>(chosen, members, threads);
}

}  // namespace bench
