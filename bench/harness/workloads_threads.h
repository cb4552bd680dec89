// The workloads on several threads: the churn-small loop on every thread at
// once, and a hand-off of blocks from an allocating thread to a releasing one.
// Elapsed time runs from the moment every thread is ready until the last one
// finishes its timed part; the churn threads release their blocks only after
// that.
#pragma once

#include <atomic>
#include <cstdint>

#include "bench/harness/team.h"
#include "bench/harness/workloads_single.h"

namespace bench {

inline constexpr std::uint32_t HANDOFF_RING = 1024;
inline constexpr unsigned SPINS_BEFORE_YIELD = 64;

struct churn_team : team {
    using team::team;

    std::uint64_t steps = 0;
    std::uint32_t seed = 0;
    void** blocks = nullptr;  // CHURN_SMALL_LIVE per thread
};

template <class Allocator, bool Timed>
void churn_member(unsigned index, void* context) {
    auto& crew = *static_cast<churn_team*>(context);
    caller<Allocator, Timed> calls(crew.histogram(index));
    void** blocks = crew.blocks + index * CHURN_SMALL_LIVE;
    xorshift random(crew.seed + index);
    bool ok = true;
    for (std::uint32_t i = 0; i < CHURN_SMALL_LIVE && ok; ++i) {
        const std::uint32_t size = small_size(random);
        blocks[i] = Allocator::allocate(size);
        ok = blocks[i] != nullptr;
        if (ok) {
            touch(blocks[i], size);
        }
    }
    crew.start.arrive();
    for (std::uint64_t step = 0; step < crew.steps && ok; ++step) {
        const std::uint32_t slot = random.below(CHURN_SMALL_LIVE);
        calls.release(blocks[slot]);
        const std::uint32_t size = small_size(random);
        blocks[slot] = calls.allocate(size);
        ok = blocks[slot] != nullptr;
        if (ok) {
            touch(blocks[slot], size);
        }
    }
    if (!ok) {
        crew.fail("out-of-memory");
    }
    crew.operations.fetch_add(2 * crew.steps);
    crew.finish.arrive();
    for (std::uint32_t i = 0; i < CHURN_SMALL_LIVE; ++i) {
        if (blocks[i] != nullptr) {
            Allocator::release(blocks[i]);
        }
    }
}

template <class Allocator, bool Timed>
outcome run_threads_churn(const settings& chosen, unsigned threads) {
    churn_team crew(threads, histograms_for<Timed>(threads));
    crew.steps = steps_for(chosen, 200'000, 10'000);
    crew.seed = chosen.seed;
    crew.blocks = static_cast<void**>(sys::scratch(threads * CHURN_SMALL_LIVE * sizeof(void*)));
    const bool ready = crew.blocks != nullptr && (!Timed || crew.histograms != nullptr);
    return run_team<Allocator>(crew, churn_member<Allocator, Timed>, &crew, ready ? nullptr : "no-scratch");
}

template <class Allocator, bool Timed>
outcome run_threads_4(const settings& chosen) {
    return run_threads_churn<Allocator, Timed>(chosen, 4);
}

template <class Allocator, bool Timed>
outcome run_threads_8(const settings& chosen) {
    return run_threads_churn<Allocator, Timed>(chosen, 8);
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
