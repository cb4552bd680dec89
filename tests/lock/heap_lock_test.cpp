// The biased lock behind heap_lock admits one thread at a time whichever
// way each thread comes in, a thread that finds it held waits until it is
// left, and the bias goes only where the policy and the platform allow it.
#include "entry/heap_lock.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/lock/lock.h"

namespace vellum {
namespace {

// A bias earned after a few holds and never held back for long: both ways
// into the lock are taken many times in a short test.
constexpr platform::bias_policy EAGER{4, 4};
constexpr platform::bias_policy DEFAULT = platform::DEFAULT_BIAS_POLICY;

struct fresh_lock {
    platform::lock l{};
    explicit fresh_lock(platform::bias_policy policy) { platform::lock_create(l, policy); }
    ~fresh_lock() { platform::lock_delete(l); }
};

void hold_repeatedly(platform::lock& l, unsigned times) {
    for (unsigned i = 0; i < times; ++i) {
        platform::lock_enter(l);
        platform::lock_leave(l);
    }
}

// Bursts with pauses between, so that the bias moves between the threads.
TEST(HeapLock, AdmitsOneThreadAtATimeWhicheverWayItIsTaken) {
    fresh_lock f(EAGER);
    constexpr int threads = 4;
    constexpr int rounds = 40000;
    unsigned counter = 0;  // deliberately not atomic: the lock alone guards it
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                platform::lock_enter(f.l);
                const int now = inside.fetch_add(1) + 1;
                if (now > most_inside.load()) {
                    most_inside.store(now);
                }
                // A read, a pause and a write: lost updates show without the lock.
                const unsigned seen = counter;
                if (i % 64 == 0) {
                    std::this_thread::yield();
                }
                counter = seen + 1;
                inside.fetch_sub(1);
                platform::lock_leave(f.l);
                if (i % 512 == 0) {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
    EXPECT_EQ(counter, static_cast<unsigned>(threads * rounds));
    EXPECT_EQ(most_inside.load(), 1);
    // The bias moved: taken back from a lone owner, or held by slice owners in turn.
    EXPECT_GT(f.l.books.revocations + f.l.books.slice_grants, 1u);
    EXPECT_FALSE(platform::lock_is_held(f.l));
}

// The holder either owns the bias (the waiter revokes it) or holds the
// fallback word (the waiter blocks on it).
TEST(HeapLock, AWaiterProceedsOnlyAfterTheHolderLeaves) {
    for (const bool biased : {false, true}) {
        fresh_lock f(EAGER);
        if (biased) {
            hold_repeatedly(f.l, EAGER.first_holds);
        }
        ASSERT_EQ(platform::lock_biased_to_caller(f.l), biased);
        platform::lock_enter(f.l);
        std::atomic<bool> entered{false};
        std::thread waiter([&] {
            platform::lock_enter(f.l);
            entered.store(true);
            platform::lock_leave(f.l);
        });
        while (!platform::lock_has_waiter(f.l)) {
            std::this_thread::yield();
        }
        EXPECT_FALSE(entered.load()) << "biased " << biased;
        platform::lock_leave(f.l);
        waiter.join();
        EXPECT_TRUE(entered.load()) << "biased " << biased;
        EXPECT_FALSE(platform::lock_is_held(f.l)) << "biased " << biased;
        EXPECT_EQ(f.l.books.revocations, biased ? 1u : 0u);
    }
}

// The owner takes and leaves the lock without touching the fallback word.
TEST(HeapLock, TheBiasIsEarnedByHoldsInARowAndLeavesTheWordAlone) {
    fresh_lock f(DEFAULT);
    hold_repeatedly(f.l, DEFAULT.first_holds - 1);
    EXPECT_FALSE(platform::lock_biased_to_caller(f.l));
    hold_repeatedly(f.l, 1);
    ASSERT_TRUE(platform::lock_biased_to_caller(f.l));
    platform::lock_enter(f.l);
    EXPECT_EQ(f.l.word, platform::LOCK_FREE);
    EXPECT_TRUE(platform::lock_is_held(f.l));
    platform::lock_leave(f.l);
    EXPECT_FALSE(platform::lock_is_held(f.l));
}

// Each revocation doubles the holds a thread needs, up to the policy's most.
TEST(HeapLock, EveryRevocationDoublesTheHoldsNeeded) {
    constexpr platform::bias_policy policy{4, 16};
    fresh_lock f(policy);
    const std::uint32_t expected[] = {8, 16, 16};
    for (const std::uint32_t needed : expected) {
        hold_repeatedly(f.l, f.l.books.holds_needed);
        ASSERT_TRUE(platform::lock_biased_to_caller(f.l));
        std::thread([&] { hold_repeatedly(f.l, 1); }).join();
        EXPECT_FALSE(platform::lock_biased_to_caller(f.l));
        EXPECT_EQ(f.l.books.holds_needed, needed);
    }
    EXPECT_EQ(f.l.books.revocations, 3u);
}

// A lock that was never created (all zero, as the trace lock) never biases.
TEST(HeapLock, AnAllZeroLockNeverBiases) {
    static platform::lock never_created;
    hold_repeatedly(never_created, 4 * DEFAULT.first_holds);
    EXPECT_FALSE(platform::lock_biased_to_caller(never_created));
    EXPECT_EQ(never_created.books.grants, 0u);
    platform::lock_enter(never_created);
    EXPECT_EQ(never_created.word, platform::LOCK_HELD);
    platform::lock_leave(never_created);
    EXPECT_EQ(never_created.word, platform::LOCK_FREE);
}

// The exclusive enter takes the fallback word even from the owner and ends
// the bias, so that no other thread can be about to take the lock over.
TEST(HeapLock, TheExclusiveEnterTakesTheWordAndEndsTheBias) {
    fresh_lock f(EAGER);
    hold_repeatedly(f.l, EAGER.first_holds);
    ASSERT_TRUE(platform::lock_biased_to_caller(f.l));
    platform::lock_enter_exclusive(f.l);
    EXPECT_EQ(f.l.word, platform::LOCK_HELD);
    EXPECT_FALSE(platform::lock_biased_to_caller(f.l));
    platform::lock_leave(f.l);
    EXPECT_EQ(f.l.word, platform::LOCK_FREE);
}

// In a forked child the owner, a thread of the parent, is gone: a thread
// of the child takes the lock although the owner was inside at the fork.
// The owner is a bare pthread, so that the child inherits no block of its
// start-up that a leak check would report.
struct owner_at_fork {
    fresh_lock f{EAGER};
    std::atomic<bool> inside{false};
    std::atomic<bool> may_leave{false};
};

void* own_and_stay_inside(void* raw) {
    auto* o = static_cast<owner_at_fork*>(raw);
    hold_repeatedly(o->f.l, EAGER.first_holds);
    platform::lock_enter(o->f.l);
    o->inside.store(true);
    while (!o->may_leave.load()) {
        std::this_thread::yield();
    }
    platform::lock_leave(o->f.l);
    return nullptr;
}

TEST(HeapLock, AChildTakesTheLockFromAnOwnerLeftInsideByTheFork) {
    static owner_at_fork o;
    pthread_t owner;
    ASSERT_EQ(pthread_create(&owner, nullptr, own_and_stay_inside, &o), 0);
    while (!o.inside.load()) {
        std::this_thread::yield();
    }
    ASSERT_EQ(o.f.l.books.grants, 1u);
    const pid_t child = fork();
    if (child == 0) {
        alarm(30);  // a hang becomes a failure
        platform::lock_enter(o.f.l);
        platform::lock_leave(o.f.l);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    o.may_leave.store(true);
    pthread_join(owner, nullptr);
}

}  // namespace
}  // namespace vellum
