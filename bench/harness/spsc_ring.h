// A bounded lock-free ring between one producing and one consuming thread.
// Each side waits patiently when the ring is full or empty, asleep until the
// other side wakes it, and gives up when the team has failed, so that a failure never leaves a thread stuck.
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
                wait_once(wait, head_, seen_head_, producer_asleep_);
            }
        }
        slots_[tail % RING_SLOTS] = block;
        tail_.store(tail + 1, std::memory_order_seq_cst);
        wake_if_asleep(tail_, consumer_asleep_);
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
                wait_once(wait, tail_, head, consumer_asleep_);
            }
        }
        void* block = slots_[head % RING_SLOTS];
        head_.store(head + 1, std::memory_order_seq_cst);
        wake_if_asleep(head_, producer_asleep_);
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
    // A side that has spun long enough sleeps with its flag raised; the other
    // side, having moved its counter (a full barrier), wakes it when it sees
    // the flag, so that one of the two always sees the other's write.
    static void wait_once(patient_wait& wait, const std::atomic<std::uint32_t>& counter, std::uint32_t value,
                          std::atomic<std::uint32_t>& asleep) {
        if (wait.brief()) {
            return;
        }
        asleep.store(1, std::memory_order_seq_cst);
        sys::sleep_while(counter, value);
        asleep.store(0, std::memory_order_relaxed);
    }

    static void wake_if_asleep(const std::atomic<std::uint32_t>& counter,
                               const std::atomic<std::uint32_t>& asleep) {
        if (asleep.load(std::memory_order_seq_cst) != 0) {
            sys::wake_all(counter);
        }
    }

    // The consumer's counter and sight, then the producer's, on lines of
    // their own.
    alignas(CACHE_LINE) std::atomic<std::uint32_t> head_{0};
    std::uint32_t seen_tail_ = 0;
    alignas(CACHE_LINE) std::atomic<std::uint32_t> tail_{0};
    std::uint32_t seen_head_ = 0;
    // Written only when a side goes to sleep, read on every push and pop.
    alignas(CACHE_LINE) std::atomic<std::uint32_t> consumer_asleep_{0};
    std::atomic<std::uint32_t> producer_asleep_{0};
    alignas(CACHE_LINE) void* slots_[RING_SLOTS];
};

}  // namespace bench
