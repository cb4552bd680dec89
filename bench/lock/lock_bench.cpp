// vellum_lock_bench: the cost of one enter and leave of the heap's biased
// lock, beside its fallback alone (the futex word or the critical section),
// the system's usual mutex and a bare compare-exchange acquire with an
// exchange release. Each lock is measured alone on one thread and shared by
// four threads; every result is the median of several runs, printed as
//   lock name=NAME threads=N ns_per_pair=F
// Then two threads take turns, each making K calls before handing over, for
// several K: with the bias granted at every turn ("eager") that shows what a
// revocation costs, with the heap's own policy what a host that hands the
// heap back and forth pays:
//   lock_turns name=NAME every=K ns_per_pair=F revocations=R
// Last, the heap's lock shared by 2, 4 and 8 threads, with what its
// contended path did in the median run: threads put to sleep in the queue,
// sleepers woken, owners that gave way at the end of their slice, turns taken
// from an owner that stopped calling, sleepers passed over as gone, and
// enters that waited:
//   lock_crowd threads=N ns_per_pair=F parks=P wakes=W handovers=H idle=I skips=S waits=E longest_sleep_us=L
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "bench/harness/system.h"
#include "platform/lock/lock.h"

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace {

constexpr std::uint64_t SINGLE_PAIRS_FULL = 20'000'000;
constexpr std::uint64_t SINGLE_PAIRS_QUICK = 500'000;
constexpr std::uint64_t SHARED_PAIRS_FULL = 2'000'000;
constexpr std::uint64_t SHARED_PAIRS_QUICK = 50'000;
constexpr unsigned SHARED_THREADS = 4;
constexpr unsigned RUNS = 5;

// The heap's lock with the heap's policy, or one that grants the bias after
// a single hold and never backs off.
template <bool Eager>
struct biased_lock {
    vellum::platform::lock inner{};
    biased_lock() {
        vellum::platform::lock_create(
            inner, Eager ? vellum::platform::bias_policy{1, 1} : vellum::platform::DEFAULT_BIAS_POLICY);
    }
    ~biased_lock() { vellum::platform::lock_delete(inner); }
    void enter() { vellum::platform::lock_enter(inner); }
    void leave() { vellum::platform::lock_leave(inner); }
    std::uint32_t revocations() const { return inner.books.revocations; }
    const vellum::platform::crowd_books& crowd() const { return inner.crowd.books; }
    std::uint32_t waits() const { return inner.books.waits; }
};

// Compare-exchange 0 -> 1 to take, exchange back to 0 to give: the atomic
// instructions of the futex lock's uncontended path, with no waiting at all.
struct exchange_pair {
    std::uint32_t word = 0;
    void enter() {
        std::uint32_t expected = 0;
        while (
            !__atomic_compare_exchange_n(&word, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
            expected = 0;
        }
    }
    void leave() { __atomic_exchange_n(&word, 0u, __ATOMIC_RELEASE); }
};

#if defined(_WIN32)
struct fallback_lock {
    CRITICAL_SECTION inner;
    fallback_lock() { InitializeCriticalSection(&inner); }
    ~fallback_lock() { DeleteCriticalSection(&inner); }
    void enter() { EnterCriticalSection(&inner); }
    void leave() { LeaveCriticalSection(&inner); }
};
struct system_mutex {
    SRWLOCK inner = SRWLOCK_INIT;
    void enter() { AcquireSRWLockExclusive(&inner); }
    void leave() { ReleaseSRWLockExclusive(&inner); }
};
constexpr const char* FALLBACK_LOCK_NAME = "critical_section";
constexpr const char* SYSTEM_MUTEX_NAME = "srwlock";
#else
struct fallback_lock {
    std::uint32_t word = 0;
    void enter() { vellum::platform::futex_enter(word); }
    void leave() { vellum::platform::futex_leave(word); }
};
struct system_mutex {
    pthread_mutex_t inner = PTHREAD_MUTEX_INITIALIZER;
    void enter() { pthread_mutex_lock(&inner); }
    void leave() { pthread_mutex_unlock(&inner); }
};
constexpr const char* FALLBACK_LOCK_NAME = "futex_lock";
constexpr const char* SYSTEM_MUTEX_NAME = "pthread_mutex";
#endif

template <class Lock>
struct shared_run {
    Lock lock;
    std::uint64_t pairs = 0;
    std::uint64_t counter = 0;  // changed only with the lock held
    unsigned threads = 1;
    std::atomic<unsigned> ready{0};
};

template <class Lock>
void hammer(unsigned, void* context) {
    auto& run = *static_cast<shared_run<Lock>*>(context);
    run.ready.fetch_add(1);
    while (run.ready.load() < run.threads) {
    }
    for (std::uint64_t i = 0; i < run.pairs; ++i) {
        run.lock.enter();
        ++run.counter;
        run.lock.leave();
    }
}

struct crowd_figures {
    vellum::platform::crowd_books books{};
    std::uint32_t waits = 0;
};

// Nanoseconds per enter and leave over all threads together.
template <class Lock>
double measure(unsigned threads, std::uint64_t pairs, crowd_figures* figures = nullptr) {
    auto* run = new shared_run<Lock>;
    run->pairs = pairs;
    run->threads = threads;
    const std::uint64_t start = bench::sys::now_ns();
    if (threads == 1) {
        for (std::uint64_t i = 0; i < pairs; ++i) {
            run->lock.enter();
            ++run->counter;
            run->lock.leave();
        }
    } else {
        bench::sys::run_threads(threads, hammer<Lock>, run);
    }
    const std::uint64_t elapsed = bench::sys::now_ns() - start;
    const bool counted = run->counter == pairs * threads;
    if constexpr (requires { run->lock.crowd(); }) {
        if (figures != nullptr) {
            *figures = crowd_figures{run->lock.crowd(), run->lock.waits()};
        }
    }
    delete run;
    if (!counted) {
        std::fputs("lock lost updates\n", stderr);
        std::exit(1);
    }
    return static_cast<double>(elapsed) / static_cast<double>(pairs * threads);
}

template <class Lock>
void report(const char* name, unsigned threads, std::uint64_t pairs) {
    double runs[RUNS];
    for (double& one : runs) {
        one = measure<Lock>(threads, pairs);
    }
    std::sort(runs, runs + RUNS);
    std::printf("lock name=%s threads=%u ns_per_pair=%.3f\n", name, threads, runs[RUNS / 2]);
}

template <class Lock>
void report_both(const char* name, bool quick) {
    report<Lock>(name, 1, quick ? SINGLE_PAIRS_QUICK : SINGLE_PAIRS_FULL);
    report<Lock>(name, SHARED_THREADS, quick ? SHARED_PAIRS_QUICK : SHARED_PAIRS_FULL);
}

template <class Lock>
struct turns_run {
    Lock lock;
    std::uint64_t pairs_per_thread = 0;
    std::uint64_t every = 0;
    std::uint64_t counter = 0;  // changed only with the lock held
    // On a line of its own, so that the thread waiting for its turn does not
    // pull the lock's line away from the one taking it.
    alignas(64) std::atomic<unsigned> turn{0};
};

// Thread index makes every calls whenever the turn is its own, then hands
// the turn to the other thread.
template <class Lock>
void take_turns(unsigned index, void* context) {
    auto& run = *static_cast<turns_run<Lock>*>(context);
    for (std::uint64_t done = 0; done < run.pairs_per_thread; done += run.every) {
        while (run.turn.load(std::memory_order_acquire) != index) {
            bench::sys::yield();
        }
        for (std::uint64_t i = 0; i < run.every; ++i) {
            run.lock.enter();
            ++run.counter;
            run.lock.leave();
        }
        run.turn.store(1 - index, std::memory_order_release);
    }
}

template <class Lock>
std::uint32_t revocations_of(const Lock& lock) {
    if constexpr (requires { lock.revocations(); }) {
        return lock.revocations();
    } else {
        return 0;
    }
}

template <class Lock>
void report_turns(const char* name, std::uint64_t every, std::uint64_t pairs_per_thread) {
    double runs[RUNS];
    std::uint32_t revocations = 0;
    for (double& one : runs) {
        auto* run = new turns_run<Lock>;
        run->pairs_per_thread = pairs_per_thread;
        run->every = every;
        const std::uint64_t start = bench::sys::now_ns();
        bench::sys::run_threads(2, take_turns<Lock>, run);
        const std::uint64_t elapsed = bench::sys::now_ns() - start;
        if (run->counter != 2 * pairs_per_thread) {
            std::fputs("lock lost updates\n", stderr);
            std::exit(1);
        }
        revocations = revocations_of(run->lock);
        delete run;
        one = static_cast<double>(elapsed) / static_cast<double>(2 * pairs_per_thread);
    }
    std::sort(runs, runs + RUNS);
    std::printf("lock_turns name=%s every=%llu ns_per_pair=%.3f revocations=%u\n", name,
                static_cast<unsigned long long>(every), runs[RUNS / 2], revocations);
}

constexpr std::uint64_t TURN_LENGTHS[] = {16, 256, 4096, 65536};
constexpr std::uint64_t TURN_PAIRS_FULL = 2'097'152;
constexpr std::uint64_t TURN_PAIRS_QUICK = 65'536;

void report_all_turns(bool quick) {
    const std::uint64_t pairs = quick ? TURN_PAIRS_QUICK : TURN_PAIRS_FULL;
    for (const std::uint64_t every : TURN_LENGTHS) {
        report_turns<biased_lock<false>>("biased_lock", every, pairs);
        report_turns<biased_lock<true>>("biased_lock_eager", every, pairs);
        report_turns<fallback_lock>(FALLBACK_LOCK_NAME, every, pairs);
    }
}

constexpr unsigned CROWD_THREADS[] = {2, 4, 8};

void report_crowd(bool quick) {
    const std::uint64_t pairs = quick ? SHARED_PAIRS_QUICK : SHARED_PAIRS_FULL;
    for (const unsigned threads : CROWD_THREADS) {
        std::pair<double, crowd_figures> runs[RUNS];
        for (auto& one : runs) {
            one.first = measure<biased_lock<false>>(threads, pairs / threads * SHARED_THREADS, &one.second);
        }
        std::sort(runs, runs + RUNS, [](const auto& a, const auto& b) { return a.first < b.first; });
        const auto& [ns, figures] = runs[RUNS / 2];
        const vellum::platform::crowd_books& b = figures.books;
        std::printf(
            "lock_crowd threads=%u ns_per_pair=%.3f parks=%u wakes=%u handovers=%u idle=%u skips=%u "
            "waits=%u longest_sleep_us=%u\n",
            threads, ns, b.parks, b.wakes, b.slice_handovers, b.idle_takeovers, b.head_skips, figures.waits,
            b.longest_sleep_us);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    report_both<biased_lock<false>>("biased_lock", quick);
    report_both<fallback_lock>(FALLBACK_LOCK_NAME, quick);
    report_both<system_mutex>(SYSTEM_MUTEX_NAME, quick);
    report_both<exchange_pair>("exchange_pair", quick);
    report_all_turns(quick);
    report_crowd(quick);
    return 0;
}
