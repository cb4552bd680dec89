// vellum_lock_bench: the cost of one enter and leave of the heap's platform
// lock, beside the system's usual mutex and a bare compare-exchange acquire
// with an exchange release, which no locked call can go below. Each lock is
// measured alone on one thread and shared by four threads; every result is
// the median of several runs, printed as
//   lock name=NAME threads=N ns_per_pair=F
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/harness/system.h"
#include "platform/lock.h"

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

struct platform_lock {
    vellum::platform::lock inner{};
    platform_lock() { vellum::platform::lock_create(inner); }
    ~platform_lock() { vellum::platform::lock_delete(inner); }
    void enter() { vellum::platform::lock_enter(inner); }
    void leave() { vellum::platform::lock_leave(inner); }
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
struct system_mutex {
    SRWLOCK inner = SRWLOCK_INIT;
    void enter() { AcquireSRWLockExclusive(&inner); }
    void leave() { ReleaseSRWLockExclusive(&inner); }
};
constexpr const char* PLATFORM_LOCK_NAME = "critical_section";
constexpr const char* SYSTEM_MUTEX_NAME = "srwlock";
#else
struct system_mutex {
    pthread_mutex_t inner = PTHREAD_MUTEX_INITIALIZER;
    void enter() { pthread_mutex_lock(&inner); }
    void leave() { pthread_mutex_unlock(&inner); }
};
constexpr const char* PLATFORM_LOCK_NAME = "futex_lock";
constexpr const char* SYSTEM_MUTEX_NAME = "pthread_mutex";
#endif

template <class Lock>
struct shared_run {
    Lock lock;
    std::uint64_t pairs = 0;
    std::uint64_t counter = 0;  // changed only with the lock held
    std::atomic<unsigned> ready{0};
};

template <class Lock>
void hammer(unsigned, void* context) {
    auto& run = *static_cast<shared_run<Lock>*>(context);
    run.ready.fetch_add(1);
    while (run.ready.load() < SHARED_THREADS) {
    }
    for (std::uint64_t i = 0; i < run.pairs; ++i) {
        run.lock.enter();
        ++run.counter;
        run.lock.leave();
    }
}

// Nanoseconds per enter and leave over all threads together.
template <class Lock>
double measure(unsigned threads, std::uint64_t pairs) {
    auto* run = new shared_run<Lock>;
    run->pairs = pairs;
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

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    report_both<platform_lock>(PLATFORM_LOCK_NAME, quick);
    report_both<system_mutex>(SYSTEM_MUTEX_NAME, quick);
    report_both<exchange_pair>("exchange_pair", quick);
    return 0;
}
