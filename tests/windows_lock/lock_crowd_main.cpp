// The heap lock's contended path under Wine, over the DLL's own objects: a
// thread ended by TerminateThread while asleep in the queue, or while it owns
// the slice between two calls, holds up nobody for good; where the system
// cannot wait on an address, waiters go to the critical section and the
// lock stays exact. Exit status 0 when all holds.
#include <windows.h>

#include <cstdio>

#include "platform/lock/lock.h"

namespace {

namespace platform = vellum::platform;

constexpr platform::bias_policy NEVER_BIASES{0, 0};
constexpr DWORD THREAD_DEADLINE_MS = 60000;

platform::lock shared_lock;

template <class Condition>
bool wait_for(Condition condition) {
    for (DWORD waited = 0; waited < THREAD_DEADLINE_MS; ++waited) {
        if (condition()) {
            return true;
        }
        Sleep(1);
    }
    return false;
}

std::uint32_t parks() { return __atomic_load_n(&shared_lock.crowd.books.parks, __ATOMIC_ACQUIRE); }

// Once a thread owns the slice, its slice never ends by the clock: the
// sleepers behind it get in only by the rule under test.
void wait_for_endless_owner() {
    wait_for([] { return __atomic_load_n(&shared_lock.crowd.owner, __ATOMIC_ACQUIRE) != 0; });
    __atomic_store_n(&shared_lock.crowd.slice_us, 0xFFFFFFFFu, __ATOMIC_RELEASE);
}

DWORD WINAPI enter_once(void* /*context*/) {
    platform::lock_enter(shared_lock);
    platform::lock_leave(shared_lock);
    return 0;
}

// Takes the slice, makes calls enough to earn its bias, and then waits on
// the event for ever.
DWORD WINAPI enter_then_block(void* event) {
    for (unsigned i = 0; i < 2 * platform::CROWD_CALLS_BEFORE_BIAS; ++i) {
        platform::lock_enter(shared_lock);
        platform::lock_leave(shared_lock);
    }
    SetEvent(static_cast<HANDLE>(event));
    Sleep(INFINITE);
    return 0;
}

HANDLE start(LPTHREAD_START_ROUTINE body, void* context) {
    return CreateThread(nullptr, 0, body, context, 0, nullptr);
}

bool finishes(HANDLE thread) {
    const bool done = WaitForSingleObject(thread, THREAD_DEADLINE_MS) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return done;
}

bool check(bool condition, const char* what) {
    std::printf("%s: %s\n", condition ? "ok" : "FAILED", what);
    return condition;
}

// The holder keeps the lock while one thread waits as the slice owner and
// three sleep in the queue; the second sleeper is ended where it sleeps, and
// the third passes over it once the first has had its turn.
bool a_sleeper_ended_in_the_queue_is_passed_over() {
    platform::lock_create(shared_lock, NEVER_BIASES);
    platform::lock_enter(shared_lock);
    HANDLE owner = start(enter_once, nullptr);
    wait_for_endless_owner();
    HANDLE first = start(enter_once, nullptr);
    const bool first_parked = wait_for([] { return parks() >= 1; });
    HANDLE doomed = start(enter_once, nullptr);
    const bool doomed_parked = wait_for([] { return parks() >= 2; });
    HANDLE last = start(enter_once, nullptr);
    const bool all_parked = wait_for([] { return parks() >= 3; });
    TerminateThread(doomed, 1);
    WaitForSingleObject(doomed, THREAD_DEADLINE_MS);
    CloseHandle(doomed);
    platform::lock_leave(shared_lock);
    bool ok = check(first_parked && doomed_parked && all_parked, "three threads asleep in the queue");
    ok = check(finishes(owner) && finishes(first) && finishes(last),
               "the others get in after a sleeper was ended") &&
         ok;
    ok = check(shared_lock.crowd.books.head_skips >= 1, "the ended sleeper was passed over") && ok;
    platform::lock_enter(shared_lock);
    platform::lock_leave(shared_lock);
    platform::lock_delete(shared_lock);
    return ok;
}

// The slice owner is ended between two calls while a thread sleeps behind
// it: the sleeper sees no more calls and takes its turn, and with it the
// bias the owner earned on that call.
bool an_owner_ended_between_calls_gives_way(platform::bias_policy policy) {
    platform::lock_create(shared_lock, policy);
    HANDLE called = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    platform::lock_enter(shared_lock);
    HANDLE owner = start(enter_then_block, called);
    wait_for_endless_owner();
    HANDLE sleeper = start(enter_once, nullptr);
    const bool parked = wait_for([] { return parks() >= 1; });
    platform::lock_leave(shared_lock);
    const bool owner_called = WaitForSingleObject(called, THREAD_DEADLINE_MS) == WAIT_OBJECT_0;
    TerminateThread(owner, 1);
    WaitForSingleObject(owner, THREAD_DEADLINE_MS);
    CloseHandle(owner);
    CloseHandle(called);
    bool ok = check(parked && owner_called, "a sleeper behind an owner that called and stopped");
    ok = check(finishes(sleeper), "the sleeper gets in after the owner was ended") && ok;
    const bool biased = shared_lock.books.holds_needed != 0;  // the barrier is there
    ok = check(shared_lock.books.slice_grants <= (biased ? 1u : 0u) &&
                   shared_lock.books.slice_revocations == shared_lock.books.slice_grants,
               "the ended owner's slice bias taken back") &&
         ok;
    platform::lock_delete(shared_lock);
    return ok;
}

constexpr int HAMMERS = 4;
constexpr unsigned HOLDS_EACH = 20000;
unsigned guarded_counter;  // changed only with the lock held

DWORD WINAPI hammer(void* /*context*/) {
    for (unsigned i = 0; i < HOLDS_EACH; ++i) {
        platform::lock_enter(shared_lock);
        const unsigned seen = guarded_counter;
        if (i % 256 == 0) {
            SwitchToThread();
        }
        guarded_counter = seen + 1;
        platform::lock_leave(shared_lock);
    }
    return 0;
}

// As on a system without WaitOnAddress: nobody queues, the section decides.
bool without_parking_waiters_take_the_section() {
    platform::lock_create(shared_lock, NEVER_BIASES);
    shared_lock.crowd.parking = 0;
    guarded_counter = 0;
    HANDLE threads[HAMMERS];
    for (HANDLE& t : threads) {
        t = start(hammer, nullptr);
    }
    bool all = true;
    for (HANDLE t : threads) {
        all = finishes(t) && all;
    }
    bool ok = check(all && guarded_counter == HAMMERS * HOLDS_EACH, "exact without the queue");
    ok = check(parks() == 0, "nobody queued without the queue") && ok;
    platform::lock_delete(shared_lock);
    return ok;
}

}  // namespace

int main() {
    bool ok = a_sleeper_ended_in_the_queue_is_passed_over();
    ok = an_owner_ended_between_calls_gives_way(NEVER_BIASES) && ok;
    ok = an_owner_ended_between_calls_gives_way(platform::DEFAULT_BIAS_POLICY) && ok;
    ok = without_parking_waiters_take_the_section() && ok;
    return ok ? 0 : 1;
}
