// A bounded lock-free ring between one producing and one consuming thread.
// Each side waits patiently when the ring is full or empty, and gives up
// when the team has failed, so that a failure never leaves a thread stuck.
#pragma once

#include <atomic>
#include <cstdint>

#include "bench/harness/team.h"

namespace bench {

inline constexpr std::uint32_t RING_SLOTS = 4096;  // a power of two
inline constexpr unsigned CACHE_LINE = 64;

// Each side keeps its last sight of the other side's counter and reads the
// shared one again only when that sight says full or empty, so that the
// counters' lines move between the threads once a batch, not once a block.
class spsc_ring {
  public:
    // False when the team failed before there was room.
    bool push(void* block, const team& members) {
        const std::uint32_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - seen_head_ == RING_SLOTS) {
            patient_wait wait;
            while (tail - (seen_head_ = head_.load(std::memory_order_acquire)) == RING_SLOTS) {
                if (members.failed()) {
                    return false;
                }
                wait.once();
            }
        }
        slots_[tail % RING_SLOTS] = block;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Null when the team failed before a block came.
    void* pop(const team& members) {
        const std::uint32_t head = head_.load(std::memory_order_relaxed);
        if (seen_tail_ == head) {
            patient_wait wait;
            while ((seen_tail_ = tail_.load(std::memory_order_acquire)) == head) {
                if (members.failed()) {
                    return nullptr;
                }
                wait.once();
            }
        }
        void* block = slots_[head % RING_SLOTS];
        head_.store(head + 1, std::memory_order_release);
        return block;
    }

    // For the one thread that is both ends of the ring, or for draining it
    // once the producer has stopped.
    bool full() const {
        return tail_.load(std::memory_order_relaxed) - head_.load(std::memory_order_relaxed) == RING_SLOTS;
    }
    bool empty() const {
        return tail_.load(std::memory_order_acquire) == head_.load(std::memory_order_relaxed);
    }
    // Every block pushed so far, for the one thread that is both ends.
    std::uint32_t pushed() const { return tail_.load(std::memory_order_relaxed); }

  private:
    // The consumer's counter and sight, then the producer's, on lines of
    // their own.
    alignas(CACHE_LINE) std::atomic<std::uint32_t> head_{0};
    std::uint32_t seen_tail_ = 0;
    alignas(CACHE_LINE) std::atomic<std::uint32_t> tail_{0};
    std::uint32_t seen_head_ = 0;
    alignas(CACHE_LINE) void* slots_[RING_SLOTS];
};

}  // namespace bench
