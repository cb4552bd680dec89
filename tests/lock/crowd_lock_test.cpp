// The heap lock's contended path: a thread that finds the lock taken while
// another owns the slice sleeps in the queue; the queue drains, nobody waits
// for ever, an owner that stops calling gives its slice up, one that calls
// on gives way at its slice's end, even when its calls are slow, and a
// forked child forgets the parent's sleepers. Each runs with the bias off, where the slice owner takes the
// fallback call after call, and on, where it holds the bias for its slice.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/lock/lock.h"

namespace vellum {
namespace {

constexpr platform::bias_policy NEVER_BIASES{0, 0};

struct fresh_lock {
    platform::lock l{};
    explicit fresh_lock(platform::bias_policy policy = NEVER_BIASES) { platform::lock_create(l, policy); }
};

// Whether the slice owners of a test are biased.
class CrowdLock : public testing::TestWithParam<bool> {
  protected:
    static platform::bias_policy policy() {
        return GetParam() ? platform::DEFAULT_BIAS_POLICY : NEVER_BIASES;
    }
    static bool biased() { return GetParam(); }
};

void wait_until(const std::atomic<bool>& flag) {
    while (!flag.load()) {
        std::this_thread::yield();
    }
}

template <class Condition>
void wait_for(Condition condition) {
    while (!condition()) {
        std::this_thread::yield();
    }
}

// With the lock held, one thread becomes the slice owner waiting for the
// word and the other goes to sleep in the queue (and may take the next slice
// when the owner's ends, to wait for the word in its turn); both get in once
// the lock is left.
struct queue_behind_holder {
    fresh_lock f;
    std::atomic<int> entered{0};
    std::vector<std::thread> waiters;

    explicit queue_behind_holder(platform::bias_policy policy = NEVER_BIASES) : f(policy) {
        platform::lock_enter_exclusive(f.l);
        for (int i = 0; i < 2; ++i) {
            waiters.emplace_back([this] {
                platform::lock_enter(f.l);
                entered.fetch_add(1);
                platform::lock_leave(f.l);
            });
        }
        wait_for([this] { return __atomic_load_n(&f.l.crowd.books.parks, __ATOMIC_ACQUIRE) != 0; });
    }
    void release_and_join() {
        platform::lock_leave(f.l);
        for (std::thread& t : waiters) {
            t.join();
        }
    }
};

TEST_P(CrowdLock, ASecondWaiterSleepsInTheQueueUntilTheHolderLeaves) {
    queue_behind_holder q(policy());
    EXPECT_TRUE(platform::lock_has_waiter(q.f.l));
    EXPECT_EQ(q.entered.load(), 0);
    q.release_and_join();
    EXPECT_EQ(q.entered.load(), 2);
    EXPECT_FALSE(platform::crowd_has_sleepers(q.f.l.crowd));
    EXPECT_EQ(q.f.l.crowd.crowded, 0u);
    EXPECT_FALSE(platform::lock_is_held(q.f.l));
}

// Every thread must reach its quota while all the others keep taking the
// lock as fast as they can: a thread left asleep for ever hangs the test.
TEST_P(CrowdLock, EveryThreadFinishesItsQuotaUnderHeavyContention) {
    fresh_lock f(policy());
    constexpr int threads = 8;
    constexpr unsigned quota = 20000;
    std::atomic<int> finished{0};
    unsigned counter = 0;  // guarded by the lock alone
    std::atomic<unsigned> total{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            unsigned mine = 0;
            bool counted = false;
            while (finished.load() < threads) {
                platform::lock_enter(f.l);
                counter += 1;
                platform::lock_leave(f.l);
                total.fetch_add(1, std::memory_order_relaxed);
                if (++mine == quota && !counted) {
                    counted = true;
                    finished.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
    EXPECT_EQ(counter, total.load());
    EXPECT_GT(f.l.crowd.books.parks, 0u);
    EXPECT_FALSE(platform::crowd_has_sleepers(f.l.crowd));
    EXPECT_EQ(f.l.books.slice_grants != 0, biased());
}

// The owner takes the lock some more times and then blocks elsewhere: the
// first sleeper sees it make no calls and takes its turn (and the bias the
// owner earned on those calls with the sleeper queued, behind the barrier).
TEST_P(CrowdLock, AnOwnerThatStopsCallingGivesItsSliceUp) {
    fresh_lock f(policy());
    platform::lock_enter_exclusive(f.l);
    std::promise<void> release_owner;
    std::shared_future<void> owner_released = release_owner.get_future().share();
    std::atomic<bool> owner_done{false};
    std::atomic<bool> sleeper_done{false};
    std::thread owner([&] {
        for (unsigned i = 0; i < 2 * platform::CROWD_CALLS_BEFORE_BIAS; ++i) {
            platform::lock_enter(f.l);
            platform::lock_leave(f.l);
        }
        owner_done.store(true);
        owner_released.wait();
    });
    wait_for([&] { return __atomic_load_n(&f.l.crowd.owner, __ATOMIC_ACQUIRE) != 0; });
    std::thread sleeper([&] {
        platform::lock_enter(f.l);
        platform::lock_leave(f.l);
        sleeper_done.store(true);
    });
    wait_for([&] { return __atomic_load_n(&f.l.crowd.books.parks, __ATOMIC_ACQUIRE) != 0; });
    platform::lock_leave(f.l);
    wait_until(owner_done);
    wait_until(sleeper_done);
    release_owner.set_value();
    owner.join();
    sleeper.join();
    EXPECT_FALSE(platform::crowd_has_sleepers(f.l.crowd));
    // The owner earns its slice's bias unless the sleeper took its turn while
    // it was preempted on the way; a bias it earned is taken back.
    EXPECT_LE(f.l.books.slice_grants, biased() ? 1u : 0u);
    EXPECT_EQ(f.l.books.slice_revocations, f.l.books.slice_grants);
    EXPECT_EQ(f.l.books.revocations, 0u);
}

// Two threads that call on and on: each slice ends at its time, never only
// when an owner stops calling; a biased owner hands its bias back itself.
TEST_P(CrowdLock, SlicesEndWhileTheirOwnersCallOn) {
    fresh_lock f(policy());
    constexpr unsigned wanted_handovers = 3;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    unsigned counter = 0;  // guarded by the lock alone
    std::atomic<unsigned> total{0};
    auto call_on = [&] {
        while (__atomic_load_n(&f.l.crowd.books.slice_handovers, __ATOMIC_RELAXED) < wanted_handovers &&
               std::chrono::steady_clock::now() < give_up) {
            for (int i = 0; i < 256; ++i) {
                platform::lock_enter(f.l);
                counter += 1;
                platform::lock_leave(f.l);
            }
            total.fetch_add(256, std::memory_order_relaxed);
        }
    };
    std::thread first(call_on);
    std::thread second(call_on);
    first.join();
    second.join();
    EXPECT_EQ(counter, total.load());
    EXPECT_GE(f.l.crowd.books.slice_handovers, wanted_handovers);
    EXPECT_FALSE(platform::crowd_has_sleepers(f.l.crowd));
    if (biased()) {
        // Owners that call on hand their bias back; only one preempted on
        // a busy machine has it taken back.
        EXPECT_GE(f.l.books.slice_grants, 1u);
        EXPECT_LE(f.l.books.slice_revocations, f.l.books.slice_grants);
    }
}

// Spins for the given time: a call's own work, with no system call in it.
void spin_for(std::chrono::nanoseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
    }
}

// Owners whose calls are slow (each a few microseconds, as on a heap of cold
// lines) publish their counts far apart; the first sleeper watching them
// must not take every such owner for stopped between two counts, or most
// turns pass early, and biased ones behind a barrier.
TEST_P(CrowdLock, OwnersWithSlowCallsKeepTheirSlices) {
    fresh_lock f(policy());
    const auto stop = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    auto call_on = [&] {
        while (std::chrono::steady_clock::now() < stop) {
            platform::lock_enter(f.l);
            spin_for(std::chrono::microseconds(1));
            platform::lock_leave(f.l);
            spin_for(std::chrono::microseconds(2));
        }
    };
    std::thread first(call_on);
    std::thread second(call_on);
    first.join();
    second.join();
    const platform::crowd_books& books = f.l.crowd.books;
    EXPECT_GE(books.slice_handovers, 4u);
    // A preempted owner is idle indeed; most turns still pass at their end.
    EXPECT_LT(books.idle_takeovers, books.slice_handovers) << "handovers " << books.slice_handovers;
}

// The child of a fork has none of the parent's waiters: once it forgets
// them, it takes the lock as a lone thread does.
TEST_P(CrowdLock, AForkedChildForgetsTheParentsSleepers) {
    queue_behind_holder q(policy());
    const pid_t child = fork();
    if (child == 0) {
        alarm(60);  // a child stuck behind the parent's sleepers dies
        platform::lock_forget_other_threads(q.f.l);
        platform::lock_leave(q.f.l);
        for (int i = 0; i < 1000; ++i) {
            platform::lock_enter(q.f.l);
            platform::lock_leave(q.f.l);
        }
        const bool clean = !platform::crowd_has_sleepers(q.f.l.crowd) && !platform::lock_is_held(q.f.l);
        _exit(clean ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    q.release_and_join();
    EXPECT_EQ(q.entered.load(), 2);
}

INSTANTIATE_TEST_SUITE_P(Bias, CrowdLock, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

// A lock that was never created queues nobody and stays exact.
TEST(CrowdZeroLock, AnAllZeroLockNeverQueues) {
    static platform::lock never_created;
    unsigned counter = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                platform::lock_enter(never_created);
                counter += 1;
                platform::lock_leave(never_created);
            }
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
    EXPECT_EQ(counter, 4u * 20000u);
    EXPECT_EQ(never_created.crowd.books.parks, 0u);
}

}  // namespace
}  // namespace vellum
