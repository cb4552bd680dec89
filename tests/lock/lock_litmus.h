// The litmus test of the heap lock on both platforms: generations of threads
// take the lock in bursts with quiet gaps between, so that one of them earns
// the bias while the others are away and loses it to the first that comes
// back, often while it is entering. Inside, each updates plain shared data
// that a second thread in the lock at the same time would spoil.
#pragma once

#include <cstdint>

#include "platform/lock/lock.h"
#include "tests/stress/stress_threads.h"

namespace vellum::litmus {

struct settings {
    // Threads that queue under contention pass the bias round less often, and
    // slice owners mostly hand theirs back without a barrier:
    // enough generations for the revocations each platform's test asks for.
    unsigned generations = 1000;
    unsigned threads = 3;   // at once, in each generation
    unsigned bursts = 200;  // per thread
    unsigned holds_per_burst = 256;
    unsigned longest_gap_spins = 4000;
    platform::bias_policy policy{8, 8};  // a bias that moves often
};

struct outcome {
    std::uint64_t holds = 0;     // made by all threads
    std::uint64_t counted = 0;   // the shared counter at the end
    std::uint64_t overlaps = 0;  // times a thread found another inside
    std::uint32_t grants = 0;
    std::uint32_t revocations = 0;
    bool exact() const { return counted == holds && overlaps == 0; }
};

namespace detail {

struct shared {
    platform::lock lock;
    const settings* s;
    // Guarded by the lock alone: plain words.
    std::uint64_t counter;
    std::uint32_t occupant;
    std::uint64_t overlaps;
};

struct worker {
    shared* run;
    std::uint32_t id;
    std::uint32_t random;
    reliability::thread thread;
};

inline std::uint32_t next_random(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// The occupant word is written and read back around the counter's update,
// through a volatile access so that the compiler keeps each one.
inline void one_hold(shared& run, std::uint32_t id) {
    platform::lock_enter(run.lock);
    volatile std::uint32_t& occupant = run.occupant;
    if (occupant != 0) {
        run.overlaps += 1;
    }
    occupant = id;
    const std::uint64_t seen = run.counter;
    if (occupant != id) {
        run.overlaps += 1;
    }
    run.counter = seen + 1;
    occupant = 0;
    platform::lock_leave(run.lock);
}

inline void work(void* raw) {
    worker& w = *static_cast<worker*>(raw);
    shared& run = *w.run;
    for (unsigned b = 0; b < run.s->bursts; ++b) {
        for (unsigned h = 0; h < run.s->holds_per_burst; ++h) {
            one_hold(run, w.id);
        }
        const std::uint32_t gap = next_random(w.random) % run.s->longest_gap_spins;
        for (std::uint32_t spin = 0; spin < gap; ++spin) {
            __asm__ volatile("" ::: "memory");
        }
    }
}

}  // namespace detail

inline outcome run_litmus(const settings& s) {
    auto* run = new detail::shared{};
    platform::lock_create(run->lock, s.policy);
    run->s = &s;
    auto* workers = new detail::worker[s.threads];
    outcome result;
    for (unsigned g = 0; g < s.generations; ++g) {
        for (unsigned t = 0; t < s.threads; ++t) {
            workers[t] = detail::worker{run, g * s.threads + t + 1, (g + 1) * 7919u + t, {}};
            reliability::start_thread(workers[t].thread, detail::work, &workers[t]);
        }
        for (unsigned t = 0; t < s.threads; ++t) {
            reliability::join_thread(workers[t].thread);
        }
        result.holds += static_cast<std::uint64_t>(s.threads) * s.bursts * s.holds_per_burst;
    }
    result.counted = run->counter;
    result.overlaps = run->overlaps;
    // A lone owner's bias and a slice owner's are taken back the same way.
    result.grants = run->lock.books.grants + run->lock.books.slice_grants;
    result.revocations = run->lock.books.revocations + run->lock.books.slice_revocations;
    platform::lock_delete(run->lock);
    delete[] workers;
    delete run;
    return result;
}

}  // namespace vellum::litmus
