// What the threads of one multi-threaded workload share: a start and a
// finish line, a barrier between rounds, the first failure, and each
// thread's latency histogram. Threads that wait on one another sleep after
// a short spin, so that the process's processor time counts the
// allocator's work and not the harness's waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include "bench/harness/latency.h"
#include "bench/harness/workload_support.h"

namespace bench {

// A thread waiting on a ring spins only briefly: it naps soon, so that a
// waiting consumer does not count as a busy processor. One waiting at a
// barrier between rounds spins for some microseconds first, as the wait is
// usually short and a sleep would hold up the round that follows.
inline constexpr unsigned SHORT_SPIN_POLLS = 64;
inline constexpr unsigned LONG_SPIN_POLLS = 1024;
inline constexpr unsigned YIELD_POLLS = 4;

// Spins, then yields, then sleeps: in short naps, or on the word it waits to
// see change until the thread that changes it wakes it. Threads that wait
// at a barrier or the finish line sleep on the word: polled in naps, their
// waits cost a pair of context switches a nap, counted as the threads'
// processor time (a quarter of it on server-15), which the floor never
// pays. A ring's sides nap: waking a sleeping side would put a system call
// on the path of the thread that fills the ring, as often as not the heap
// lock's owner (chain-4 lost a sixth of its throughput so).
class patient_wait {
  public:
    explicit patient_wait(unsigned spins = SHORT_SPIN_POLLS) : spins_(spins) {}

    // One wait, napping once the spins and yields are spent.
    void once() {
        if (!brief()) {
            sys::nap();
        }
    }

    // One wait while word holds value.
    void once(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
        if (!brief()) {
            sys::sleep_while(word, value);
        }
    }

  private:
    // A spin or a yield; false once it is time to sleep instead.
    bool brief() {
        ++polls_;
        if (polls_ <= spins_) {
            __builtin_ia32_pause();
            return true;
        }
        if (polls_ <= spins_ + YIELD_POLLS) {
            sys::yield();
            return true;
        }
        return false;
    }

    unsigned spins_;
    unsigned polls_ = 0;
};

// Every thread arrives when its timed part is done and waits there, asleep,
// for the others; the last to arrive stamps the end time and the processor
// time, then wakes them. Blocks are released only after every thread has crossed it.
using finish_line = timed_line<patient_wait>;

// A barrier that can be crossed again and again: no thread leaves round r
// before every thread has finished it.
class round_barrier {
  public:
    explicit round_barrier(unsigned threads) : expected_(threads) {}

    void arrive() {
        const unsigned round = round_.load(std::memory_order_acquire);
        if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == expected_) {
            arrived_.store(0, std::memory_order_relaxed);
            round_.store(round + 1, std::memory_order_release);
            sys::wake_all(round_);
            return;
        }
        patient_wait wait(LONG_SPIN_POLLS);
        while (round_.load(std::memory_order_acquire) == round) {
            wait.once(round_, round);
        }
    }

  private:
    unsigned expected_;
    std::atomic<unsigned> arrived_{0};
    std::atomic<std::uint32_t> round_{0};
};

struct team {
    team(unsigned count, latency_histogram* tables)
        : threads(count), start(count), finish(count), histograms(tables) {}

    unsigned threads;
    start_line start;
    finish_line finish;
    std::atomic<const char*> error{nullptr};
    std::atomic<std::uint64_t> operations{0};  // each thread adds its own count
    latency_histogram* histograms;             // one per thread; null when calls are not timed

    // Keeps the first failure; a failed thread still crosses every line and
    // barrier, doing no more work, so that the others are not left waiting.
    void fail(const char* why) {
        const char* none = nullptr;
        error.compare_exchange_strong(none, why);
    }
    bool failed() const { return error.load(std::memory_order_relaxed) != nullptr; }

    latency_histogram* histogram(unsigned index) const {
        return histograms == nullptr ? nullptr : histograms + index;
    }
};

inline constexpr std::uint32_t SEED_SPREAD = 0x9e3779b9u;

// Each thread's own generator seed: far apart for neighbouring threads.
inline std::uint32_t thread_seed(std::uint32_t seed, unsigned index) {
    return seed ^ (index + 1) * SEED_SPREAD;
}

// One histogram per thread in scratch memory when Timed, else none.
template <bool Timed>
latency_histogram* histograms_for(unsigned threads) {
    if constexpr (!Timed) {
        return nullptr;
    } else {
        void* memory = sys::scratch(threads * sizeof(latency_histogram));
        if (memory == nullptr) {
            return nullptr;
        }
        auto* first = static_cast<latency_histogram*>(memory);
        for (unsigned i = 0; i < threads; ++i) {
            new (first + i) latency_histogram();
        }
        return first;
    }
}

inline latency_summary summarise_latency(const latency_histogram* histograms, unsigned threads) {
    latency_summary summary;
    if (histograms == nullptr) {
        return summary;
    }
    latency_histogram all;
    for (unsigned i = 0; i < threads; ++i) {
        all.merge(histograms[i]);
    }
    const double per_ns = ticks_per_ns();
    summary.calls = all.calls();
    summary.p50_ns = static_cast<double>(all.percentile(0.5)) / per_ns;
    summary.p99_ns = static_cast<double>(all.percentile(0.99)) / per_ns;
    summary.p999_ns = static_cast<double>(all.percentile(0.999)) / per_ns;
    summary.max_ns = static_cast<double>(all.max()) / per_ns;
    return summary;
}

// Runs body on every thread of the team (its context the team's owner) and
// fills in the outcome: times between the start and finish lines, the
// operations the threads counted, the latency of the timed calls.
template <class Allocator>
outcome run_team(team& members, sys::thread_body body, void* context, const char* setup_error) {
    outcome result;
    result.threads = members.threads;
    if (setup_error != nullptr) {
        result.error = setup_error;
        return result;
    }
    begin_measuring<Allocator>(result);
    if (!sys::run_threads(members.threads, body, context)) {
        result.error = "no-threads";
        return result;
    }
    result.error = members.error.load();
    result.elapsed_ns = members.finish.ns() - members.start.ns();
    result.cpu_ns = static_cast<std::int64_t>(members.finish.cpu_ns() - members.start.cpu_ns());
    result.operations = members.operations.load();
    result.latency = summarise_latency(members.histograms, members.threads);
    return result;
}

}  // namespace bench
