// What every workload shares: its settings, its outcome, the memory mark
// taken when measuring starts, and the helpers that touch blocks and draw
// sizes.
#pragma once

#include <atomic>
#include <cstdint>

#include "bench/harness/random.h"
#include "bench/harness/system.h"

namespace bench {

struct settings {
    bool quick = false;
    std::uint64_t steps = 0;  // 0: the workload's own count for the mode
    std::uint32_t seed = 1;
    const char* trace_path = nullptr;
    unsigned threads = 1;     // for the workloads named with a thread count
    bool timed = false;       // time every call into latency histograms
    bool floor = false;       // a multi-threaded workload's work all on one thread
    unsigned floor_turn = 1;  // in a floor, the steps each thread's part takes in a turn
    unsigned shorter = 1;     // the full step counts divided by this
    bool own = false;         // the allocator is VellumNew's: its crash is a failure, not an answer
};

// Per-call latency over every thread of a run, in nanoseconds.
struct latency_summary {
    std::uint64_t calls = 0;  // 0: calls were not timed
    double p50_ns = 0;
    double p99_ns = 0;
    double p999_ns = 0;
    double max_ns = 0;
};

struct outcome {
    std::uint64_t operations = 0;  // allocations plus releases in the timed part
    std::uint64_t elapsed_ns = 0;
    std::int64_t start_kib = 0;  // resident when measuring began
    const char* error = nullptr;
    unsigned threads = 0;      // 0: a workload of one thread
    std::int64_t cpu_ns = -1;  // user plus system time of the timed part; -1: not measured
    unsigned floor_of = 0;     // a floor: the threads whose work one thread did
    latency_summary latency;
    const char* fields = nullptr;  // more " key=value" pairs for the result line; null: none
};

inline constexpr std::uint32_t WARM_UP_SIZE = 64;

// Marks where measuring starts: everything the workload set up before this
// (its own tables, a loaded trace) is not counted as the allocator's memory.
// One allocation and release first lets the allocator set itself up and
// brings its code and the C library's into memory, which would otherwise
// count as a few hundred KiB of peak and a slow first call.
template <class Allocator>
void begin_measuring(outcome& result) {
    Allocator::release(Allocator::allocate(WARM_UP_SIZE));
    sys::reset_peak();
    result.start_kib = sys::resident_kib();
}

// The step count: an explicit one, or the workload's count for the mode
// (the full one shortened when asked).
inline std::uint64_t steps_for(const settings& chosen, std::uint64_t full, std::uint64_t quick) {
    if (chosen.steps != 0) {
        return chosen.steps;
    }
    if (chosen.quick) {
        return quick;
    }
    const std::uint64_t shortened = full / (chosen.shorter == 0 ? 1 : chosen.shorter);
    return shortened == 0 ? 1 : shortened;
}

inline constexpr std::uint32_t TOUCH_STRIDE = 4096;

// Writes to every page of a block and to its last byte, as a program that
// uses the block would, so that resident memory counts what is handed out.
inline void touch(void* block, std::uint32_t size) {
    auto* bytes = static_cast<volatile unsigned char*>(block);
    for (std::uint32_t offset = 0; offset < size; offset += TOUCH_STRIDE) {
        bytes[offset] = 1;
    }
    if (size != 0) {
        bytes[size - 1] = 1;
    }
}

inline constexpr std::uint32_t SMALL_MIN = 8;
inline constexpr std::uint32_t SMALL_MAX = 512;

inline std::uint32_t small_size(xorshift& random) { return random.between(SMALL_MIN, SMALL_MAX); }

// 8 bytes to 64 KiB, most of them small: 60% up to 128 bytes, 25% up to
// 1 KiB, 10% up to 8 KiB, 5% up to 64 KiB.
inline std::uint32_t mixed_size(xorshift& random) {
    const std::uint32_t pick = random.below(100);
    if (pick < 60) {
        return random.between(8, 128);
    }
    if (pick < 85) {
        return random.between(129, 1024);
    }
    if (pick < 95) {
        return random.between(1025, 8192);
    }
    return random.between(8193, 65536);
}

// Lets a group of threads cross a line together; the last to arrive stamps
// the time and the process's processor time, and the others wait with
// Wait::once(word, value) until it has and has woken them.
template <class Wait>
class timed_line {
  public:
    explicit timed_line(unsigned threads) : expected_(threads) {}

    void arrive() {
        if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == expected_) {
            ns_ = sys::now_ns();
            cpu_ns_ = sys::cpu_time_ns();
            crossed_.store(1, std::memory_order_release);
            sys::wake_all(crossed_);
            return;
        }
        Wait wait;
        while (crossed_.load(std::memory_order_acquire) == 0) {
            wait.once(crossed_, 0);
        }
    }

    std::uint64_t ns() const { return ns_; }
    std::uint64_t cpu_ns() const { return cpu_ns_; }

  private:
    unsigned expected_;
    std::atomic<unsigned> arrived_{0};
    std::atomic<std::uint32_t> crossed_{0};
    std::uint64_t ns_ = 0;
    std::uint64_t cpu_ns_ = 0;
};

struct yielding_wait {
    void once(const std::atomic<std::uint32_t>&, std::uint32_t) { sys::yield(); }
};

// The start of the timed part.
using start_line = timed_line<yielding_wait>;

// Keeps the latest of several threads' end times.
inline void note_end(std::atomic<std::uint64_t>& latest, std::uint64_t end_ns) {
    std::uint64_t seen = latest.load(std::memory_order_relaxed);
    while (seen < end_ns && !latest.compare_exchange_weak(seen, end_ns, std::memory_order_relaxed)) {
    }
}

}  // namespace bench
