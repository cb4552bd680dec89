// Per-call latency: each allocation and release timed by the processor's
// time-stamp counter into a per-thread histogram of logarithmic buckets, so
// that timing a call costs two counter reads and an increment. The counter
// is converted to nanoseconds once, against the system clock.
#pragma once

#include <x86intrin.h>

#include <cstdint>

#include "bench/harness/system.h"

namespace bench {

inline std::uint64_t ticks() { return __rdtsc(); }

// Four buckets per power of two: a value is known to within a quarter.
inline constexpr unsigned SUB_BUCKET_BITS = 2;
inline constexpr unsigned SUB_BUCKETS = 1u << SUB_BUCKET_BITS;
inline constexpr unsigned LATENCY_BUCKETS = 64 * SUB_BUCKETS;
inline constexpr std::uint64_t CALIBRATION_NS = 20'000'000;

class latency_histogram {
  public:
    void add(std::uint64_t value) {
        ++counts_[bucket_of(value)];
        if (value > max_) {
            max_ = value;
        }
    }

    void merge(const latency_histogram& other) {
        for (unsigned i = 0; i < LATENCY_BUCKETS; ++i) {
            counts_[i] += other.counts_[i];
        }
        if (other.max_ > max_) {
            max_ = other.max_;
        }
    }

    std::uint64_t calls() const {
        std::uint64_t total = 0;
        for (const std::uint64_t count : counts_) {
            total += count;
        }
        return total;
    }

    // The upper edge of the bucket that holds the given fraction of calls.
    std::uint64_t percentile(double fraction) const {
        const auto wanted = static_cast<std::uint64_t>(fraction * static_cast<double>(calls()));
        std::uint64_t seen = 0;
        for (unsigned i = 0; i < LATENCY_BUCKETS; ++i) {
            seen += counts_[i];
            if (seen > wanted) {
                const std::uint64_t edge = upper_edge(i);
                return edge < max_ ? edge : max_;
            }
        }
        return max_;
    }

    std::uint64_t max() const { return max_; }

  private:
    static unsigned bucket_of(std::uint64_t value) {
        if (value < SUB_BUCKETS) {
            return static_cast<unsigned>(value);
        }
        const unsigned power = 63u - static_cast<unsigned>(__builtin_clzll(value));
        const auto sub = static_cast<unsigned>(value >> (power - SUB_BUCKET_BITS)) & (SUB_BUCKETS - 1);
        return SUB_BUCKETS * (power - SUB_BUCKET_BITS + 1) + sub;
    }

    static std::uint64_t upper_edge(unsigned bucket) {
        if (bucket < SUB_BUCKETS) {
            return bucket + 1;
        }
        const unsigned power = bucket / SUB_BUCKETS + SUB_BUCKET_BITS - 1;
        const std::uint64_t sub = bucket % SUB_BUCKETS;
        return (SUB_BUCKETS + sub + 1) << (power - SUB_BUCKET_BITS);
    }

    std::uint64_t counts_[LATENCY_BUCKETS] = {};
    std::uint64_t max_ = 0;
};

// Counter ticks per nanosecond, measured over a short busy wait.
inline double ticks_per_ns() {
    const std::uint64_t start_ns = sys::now_ns();
    const std::uint64_t start_ticks = ticks();
    std::uint64_t now = start_ns;
    while (now - start_ns < CALIBRATION_NS) {
        now = sys::now_ns();
    }
    return static_cast<double>(ticks() - start_ticks) / static_cast<double>(now - start_ns);
}

// The calls of one thread to the allocator under test: timed into a
// histogram when Timed, passed straight through otherwise.
template <class Allocator, bool Timed>
class caller {
  public:
    explicit caller(latency_histogram* histogram) : histogram_(histogram) {}

    void* allocate(std::uint32_t size) {
        if constexpr (Timed) {
            const std::uint64_t start = ticks();
            void* block = Allocator::allocate(size);
            histogram_->add(ticks() - start);
            return block;
        } else {
            return Allocator::allocate(size);
        }
    }

    void release(void* block) {
        if constexpr (Timed) {
            const std::uint64_t start = ticks();
            Allocator::release(block);
            histogram_->add(ticks() - start);
        } else {
            Allocator::release(block);
        }
    }

  private:
    latency_histogram* histogram_;
};

}  // namespace bench
