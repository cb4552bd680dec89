// The heap's statistics in a Windows product, under Wine: a product's
// counted allocate and release over the heap, the record's committed and
// reserved bytes against VirtualQuery's view of the heap's ranges, trimming,
// and the call books and the lock's waits across threads.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "entry/heap_lock.h"
#include "heap/heap.h"
#include "products/statistics/call_books.h"
#include "products/statistics/product_statistics.h"
#include "tests/support/check.h"
#include "vm/break.h"

namespace {

using vellum::word;
namespace statistics = vellum::statistics;
namespace platform = vellum::platform;

using vellum::test_support::check;
using vellum::test_support::expect_eq;
using vellum::test_support::expect_ge;
using vellum::test_support::failures;

// A product's two calls into the heap. Kept out of line, as in a product,
// where requests are not constants the compiler could follow into the lists.
[[gnu::noipa]] void* counted_allocate(word request) {
    platform::lock_enter(vellum::heap_lock);
    statistics::note_call(statistics::CALL_OTHER);
    void* block = vellum::heap_allocate(request);
    statistics::note_block_handed_out(block);
    platform::lock_leave(vellum::heap_lock);
    return block;
}

void counted_release(void* block) {
    platform::lock_enter(vellum::heap_lock);
    statistics::note_call(statistics::CALL_OTHER);
    statistics::note_block_taken_back(block);
    vellum::heap_release(block);
    platform::lock_leave(vellum::heap_lock);
}

VellumNewStatistics figures() {
    VellumNewStatistics s{};
    statistics::fill_product_statistics(s);
    return s;
}

// What VirtualQuery reports committed in [base, base + size).
word committed_in(word base, word size) {
    word total = 0;
    for (word at = base; at < base + size;) {
        MEMORY_BASIC_INFORMATION info{};
        if (VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info) == 0) {
            break;
        }
        const word end = static_cast<word>(reinterpret_cast<std::uintptr_t>(info.BaseAddress)) +
                         static_cast<word>(info.RegionSize);
        const word stop = end < base + size ? end : base + size;
        if (info.State == MEM_COMMIT) {
            total += stop - at;
        }
        at = stop;
    }
    return total;
}

// The committed bytes of the break's ranges and of the given mapped blocks,
// as the system sees them.
word committed_as_queried(const std::vector<void*>& mapped) {
    word total = 0;
    for (const vellum::break_region* r = vellum::newest_region; r != nullptr; r = r->older) {
        total += committed_in(r->reserve_top - r->reserve_size, r->reserve_size);
    }
    for (void* p : mapped) {
        const vellum::chunk* c = vellum::chunk_of(p);
        total += committed_in(vellum::address_of(c) - c->prior_size, statistics::block_bytes(p));
    }
    return total;
}

void blocks_and_trimming() {
    const VellumNewStatistics empty = figures();
    expect_eq(empty.size, sizeof(VellumNewStatistics), "size");
    expect_eq(empty.committed_bytes, 0, "committed before the first block");
    expect_eq(empty.free_chunks, 0, "free chunks before the first block");

    std::vector<void*> small;
    std::vector<void*> mapped;
    word held = 0;
    for (int i = 0; i < 200; ++i) {
        small.push_back(counted_allocate(1000 + 8 * i));
        held += statistics::block_bytes(small.back());
    }
    for (int i = 0; i < 2; ++i) {
        mapped.push_back(counted_allocate(1 << 20));
        held += statistics::block_bytes(mapped.back());
    }
    void* big = counted_allocate(0x3FFF0);
    held += statistics::block_bytes(big);
    const VellumNewStatistics full = figures();
    expect_eq(full.in_use_bytes, held, "in use");
    expect_eq(full.in_use_peak_bytes, held, "peak");
    expect_eq(full.mapped_chunks, 2, "mapped chunks");
    expect_eq(full.mapped_bytes, statistics::block_bytes(mapped[0]) + statistics::block_bytes(mapped[1]),
              "mapped bytes");
    expect_eq(full.committed_bytes, committed_as_queried(mapped), "committed, as VirtualQuery sees it");
    expect_ge(full.reserved_bytes, full.committed_bytes, "reserved holds committed");
    expect_eq(full.break_bytes + full.mapped_bytes, full.in_use_bytes + full.free_bytes + full.overhead_bytes,
              "the heap's bytes add up");

    for (void* p : mapped) {
        counted_release(p);
    }
    for (void* p : small) {
        counted_release(p);
    }
    counted_release(big);
    const VellumNewStatistics released = figures();
    expect_eq(released.in_use_bytes, 0, "in use after every release");
    expect_eq(released.in_use_peak_bytes, held, "the peak stays");
    expect_eq(released.mapped_bytes, 0, "mapped after the releases");
    expect_eq(released.mapped_peak_chunks, 2, "mapped peak");
    // The large release merged into the top chunk and trimmed it.
    check(released.committed_bytes + 0x30000 <= full.committed_bytes, "trimming lowered committed",
          released.committed_bytes, full.committed_bytes);
    expect_eq(released.committed_bytes, committed_as_queried({}), "committed after trimming, as queried");
}

constexpr int THREADS = 4;
constexpr int HELD = 40;
constexpr int ROUNDS = 1000;
constexpr word SIZE = 500;

struct crowd {
    volatile LONG started;
    volatile LONG holding;
    volatile LONG done;
    volatile LONG go;
    volatile LONG finish;
};

void wait_until(volatile LONG& value, LONG at_least) {
    while (InterlockedCompareExchange(&value, 0, 0) < at_least) {
        SwitchToThread();
    }
}

DWORD WINAPI churn(void* context) {
    crowd& c = *static_cast<crowd*>(context);
    void* held[HELD];
    InterlockedIncrement(&c.started);
    wait_until(c.go, 1);
    for (void*& p : held) {
        p = counted_allocate(SIZE);
    }
    InterlockedIncrement(&c.holding);
    wait_until(c.holding, THREADS);
    for (void* p : held) {
        counted_release(p);
    }
    for (int i = 0; i < ROUNDS; ++i) {
        counted_release(counted_allocate(SIZE));
    }
    InterlockedIncrement(&c.done);
    wait_until(c.finish, 1);
    return 0;
}

void books_across_threads() {
    crowd c{};
    HANDLE threads[THREADS];
    for (HANDLE& t : threads) {
        t = CreateThread(nullptr, 0, churn, &c, 0, nullptr);
    }
    wait_until(c.started, THREADS);
    const VellumNewStatistics before = figures();
    InterlockedExchange(&c.go, 1);
    wait_until(c.done, THREADS);
    const VellumNewStatistics after = figures();
    InterlockedExchange(&c.finish, 1);
    WaitForMultipleObjects(THREADS, threads, TRUE, INFINITE);
    for (HANDLE t : threads) {
        CloseHandle(t);
    }
    expect_eq(after.lock_acquisitions - before.lock_acquisitions, THREADS * (2 * HELD + 2 * ROUNDS) + 1,
              "acquisitions across threads");
    expect_eq(after.in_use_bytes, before.in_use_bytes, "in use after the threads");
    expect_ge(after.in_use_peak_bytes, before.in_use_bytes + THREADS * HELD * vellum::chunk_size_for(SIZE),
              "peak while every thread held its blocks");
}

DWORD WINAPI allocate_once(void* context) {
    volatile LONG& go = *static_cast<volatile LONG*>(context);
    wait_until(go, 1);
    counted_release(counted_allocate(100));
    return 0;
}

// A call that finds the lock held waits for it, and that is counted.
void a_wait_is_counted() {
    volatile LONG go = 0;
    HANDLE waiter = CreateThread(nullptr, 0, allocate_once, const_cast<LONG*>(&go), 0, nullptr);
    const VellumNewStatistics before = figures();
    platform::lock_enter_exclusive(vellum::heap_lock);
    InterlockedExchange(&go, 1);
    while (!platform::fallback_has_waiter(vellum::heap_lock)) {
        SwitchToThread();
    }
    platform::lock_leave(vellum::heap_lock);
    WaitForSingleObject(waiter, INFINITE);
    CloseHandle(waiter);
    expect_ge(figures().lock_waits, before.lock_waits + 1, "a contended enter counted as a wait");
}

}  // namespace

int main() {
    vellum::module_attach();
    blocks_and_trimming();
    books_across_threads();
    a_wait_is_counted();
    if (failures != 0) {
        std::printf("statistics: %d checks failed\n", failures);
        return 1;
    }
    std::printf("statistics: all checks passed\n");
    return 0;
}
