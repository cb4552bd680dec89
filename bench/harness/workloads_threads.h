// The workloads on several threads: a churn loop on every thread at once
// (threads-N, churn1024-N), and a hand-off of blocks from an allocating
// thread to a releasing one. Elapsed time runs from the moment every thread
// is ready until the last one finishes its timed part; the churn threads
// release their blocks only after that.
#pragma once

#include <atomic>
#include <cstdint>

#include "bench/harness/crew.h"
#include "bench/harness/team.h"
#include "bench/harness/workloads_single.h"

namespace bench {

inline constexpr std::uint32_t HANDOFF_RING = 1024;
inline constexpr unsigned SPINS_BEFORE_YIELD = 64;
inline constexpr std::uint64_t THREADS_STEPS_FULL = 200'000;
inline constexpr std::uint64_t THREADS_STEPS_QUICK = 10'000;
// churn1024-N: a smaller table per thread, of blocks up to 508 bytes.
inline constexpr std::uint32_t CHURN_1024_SLOTS = 1024;
inline constexpr std::uint32_t CHURN_1024_MAX = 508;

// One thread's churn: a table of live blocks, one replaced at random each
// step, every block written as a program would.
struct churn_member : plain_member {
    void** blocks;
    std::uint32_t slots;
    std::uint32_t size_max;
    std::uint64_t steps;
    xorshift random;
    std::uint64_t done = 0;

    churn_member(void** table, std::uint32_t count, std::uint32_t largest, std::uint64_t total,
                 std::uint32_t seed)
        : blocks(table), slots(count), size_max(largest), steps(total), random(seed) {}

    std::uint32_t size() { return random.between(SMALL_MIN, size_max); }

    template <class Allocator>
    bool prepare(team&) {
        for (std::uint32_t i = 0; i < slots; ++i) {
            const std::uint32_t bytes = size();
            blocks[i] = Allocator::allocate(bytes);
            if (blocks[i] == nullptr) {
                return false;
            }
            touch(blocks[i], bytes);
        }
        return true;
    }

    template <class Calls>
    pace step(Calls& calls, team& members) {
        if (done == steps) {
            return pace::done;
        }
        void*& slot = blocks[random.below(slots)];
        calls.release(slot);
        const std::uint32_t bytes = size();
        slot = calls.allocate(bytes);
        if (slot == nullptr) {
            members.fail("out-of-memory");
            return pace::done;
        }
        touch(slot, bytes);
        return ++done == steps ? pace::done : pace::more;
    }

    std::uint64_t operations() const { return 2 * done; }

    template <class Allocator>
    void release(team&) {
        for (std::uint32_t i = 0; i < slots; ++i) {
            if (blocks[i] != nullptr) {
                Allocator::release(blocks[i]);
                blocks[i] = nullptr;
            }
        }
    }
};

template <class Allocator, bool Timed>
outcome run_churn_crew(const settings& chosen, std::uint32_t slots, std::uint32_t size_max) {
    const unsigned threads = chosen.threads;
    const std::uint64_t steps = steps_for(chosen, THREADS_STEPS_FULL, THREADS_STEPS_QUICK);
    auto* tables = static_cast<void**>(sys::scratch(threads * slots * sizeof(void*)));
    churn_member* members =
        tables == nullptr ? nullptr : make_members<churn_member>(threads, [&](unsigned i) {
            return churn_member(tables + i * slots, slots, size_max, steps, chosen.seed + i);
        });
    return run_crew<churn_member, Allocator, Timed>(chosen, members, threads);
}

// threads-N: the churn-small loop (its table, sizes and generator) on every
// thread at once.
template <class Allocator, bool Timed>
outcome run_threads(const settings& chosen) {
    return run_churn_crew<Allocator, Timed>(chosen, CHURN_SMALL_LIVE, SMALL_MAX);
}

template <class Allocator, bool Timed>
outcome run_churn_1024(const settings& chosen) {
    return run_churn_crew<Allocator, Timed>(chosen, CHURN_1024_SLOTS, CHURN_1024_MAX);
}

// A single-producer, single-consumer ring: thread 0 allocates small blocks
// and passes them on, thread 1 releases them.
struct handoff_pipe {
    start_line line{2};
    std::atomic<std::uint64_t> latest_end{0};
    std::atomic<std::uint64_t> produced{0};
    std::atomic<std::uint64_t> consumed{0};
    std::atomic<bool> failed{false};
    std::uint64_t blocks;
    std::uint32_t seed;
    void** ring;  // HANDOFF_RING slots
};

inline void wait_a_little(unsigned& spins) {
    if (++spins >= SPINS_BEFORE_YIELD) {
        spins = 0;
        sys::yield();
    }
}

template <class Allocator>
void handoff_produce(handoff_pipe& pipe) {
    xorshift random(pipe.seed);
    for (std::uint64_t i = 0; i < pipe.blocks; ++i) {
        const std::uint32_t size = small_size(random);
        void* block = Allocator::allocate(size);
        if (block == nullptr) {
            pipe.failed.store(true);
            return;
        }
        touch(block, size);
        unsigned spins = 0;
        while (i - pipe.consumed.load(std::memory_order_acquire) >= HANDOFF_RING) {
            wait_a_little(spins);
        }
        pipe.ring[i % HANDOFF_RING] = block;
        pipe.produced.store(i + 1, std::memory_order_release);
    }
}

template <class Allocator>
void handoff_consume(handoff_pipe& pipe) {
    for (std::uint64_t i = 0; i < pipe.blocks; ++i) {
        unsigned spins = 0;
        while (pipe.produced.load(std::memory_order_acquire) <= i) {
            // A producer that failed passes nothing more on.
            if (pipe.failed.load() && pipe.produced.load(std::memory_order_acquire) <= i) {
                return;
            }
            wait_a_little(spins);
        }
        Allocator::release(pipe.ring[i % HANDOFF_RING]);
        pipe.consumed.store(i + 1, std::memory_order_release);
    }
}

template <class Allocator>
void handoff_member(unsigned index, void* context) {
    auto& pipe = *static_cast<handoff_pipe*>(context);
    pipe.line.arrive();
    if (index == 0) {
        handoff_produce<Allocator>(pipe);
    } else {
        handoff_consume<Allocator>(pipe);
        note_end(pipe.latest_end, sys::now_ns());
    }
}

template <class Allocator>
outcome run_handoff(const settings& chosen) {
    outcome result;
    handoff_pipe pipe;
    pipe.blocks = steps_for(chosen, 1'000'000, 20'000);
    pipe.seed = chosen.seed;
    pipe.ring = static_cast<void**>(sys::scratch(HANDOFF_RING * sizeof(void*)));
    if (pipe.ring == nullptr) {
        result.error = "no-scratch";
        return result;
    }
    begin_measuring<Allocator>(result);
    if (!sys::run_threads(2, handoff_member<Allocator>, &pipe)) {
        result.error = "no-threads";
        return result;
    }
    if (pipe.failed.load()) {
        result.error = "out-of-memory";
        return result;
    }
    result.elapsed_ns = pipe.latest_end.load() - pipe.line.ns();
    result.operations = 2 * pipe.blocks;
    return result;
}

}  // namespace bench
