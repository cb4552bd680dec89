// Multi-threaded stress of dlmalloc and dlfree: each thread allocates and
// releases blocks of 0 bytes to 8 MiB (mostly small), fills each with a
// pattern derived from its address and an id, checks the whole pattern before
// release, hands a share of its blocks to other threads to be released there,
// and, when asked, runs the consistency walk under the heap lock. The first
// damaged block, null without ENOMEM, misaligned block or broken walk is
// printed and ends the program with a non-zero status.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "include/VellumNew.h"
#include "tests/stress/block_pattern.h"
#include "tests/stress/stress_threads.h"
#include "tests/stress/stress_walk.h"

namespace vellum::reliability {
namespace {

// Worker threads each own a table of slots and a random generator, and on every turn pick a slot:
// an empty one gets a new block, a full one is checked and released or passed to another thread's
// mailbox. What they share is one state object of atomic counters, a stop flag and locked
// mailboxes. The main thread sets that state up before starting workers, joins them, empties the
// mailboxes once more, and then expects no bytes to be live. A fault found by a worker ends the
// process from that thread.
constexpr int MAX_THREADS = 32;
constexpr std::uint32_t MIB = 1024 * 1024;
constexpr std::uint32_t BLOCK_ALIGNMENT = 8;
constexpr unsigned long long DEFAULT_OPERATIONS = 1000000;
// A worker reads the clock once in 128 turns, so a timed run can go past its deadline by that many
// turns per thread.
constexpr int CLOCK_CHECK_INTERVAL = 128;
// Bounds how many turns a handed-over block waits while its receiver is running.
constexpr int MAILBOX_DRAIN_INTERVAL = 32;
constexpr int EXIT_FAULT = 1;
// Also returned when a thread cannot be started, so that status 1 keeps meaning a heap fault.
constexpr int EXIT_USAGE = 2;

struct options {
    int threads = 8;
    unsigned long long operations = 0;  // all threads together; 0 = until the time is up
    double seconds = 0;
    unsigned walk_every = 0;  // per thread; 0 = never
    unsigned long long seed = 1;
    std::uint32_t max_size = 8 * MIB;
    unsigned handoff_percent = 10;
    // Split evenly: with the defaults, 768 MiB over 8 threads gives each 96 MiB.
    std::uint32_t live_mib = 768;  // all threads together
    unsigned slots = 1024;         // blocks each thread may hold
    bool fail_on_refusal = false;
};

// The splitmix64 generator. Any start state works, 0 included. It has no lock, so each thread
// needs its own.
struct rng {
    std::uint64_t state;
    std::uint32_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 16);
    }
    // Gives a value in [0, n), and 0 for n == 0 instead of dividing by zero.
    std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : next() % n; }
};

// Most requests are small; one in two hundred is a large block of up to
// max_size, which the heap serves with a mapping of its own.
std::uint32_t pick_size(rng& r, std::uint32_t max_size) {
    // The limits are cumulative shares of 1000, so the bands must be in rising order and the last
    // must end at 1000. Both low and high can be drawn.
    struct band {
        std::uint32_t per_mille_below;
        std::uint32_t low;
        std::uint32_t high;
    };
    static constexpr band BANDS[] = {
        {700, 0, 128}, {900, 129, 1024}, {970, 1025, 16384}, {995, 16385, 262144}, {1000, 262145, 8 * MIB},
    };
    // A pick of 950 passes the limits 700 and 900 and stops at 970, which gives a size from 1025
    // to 16384.
    const std::uint32_t pick = r.below(1000);
    for (const band& b : BANDS) {
        if (pick < b.per_mille_below) {
            const std::uint32_t size = b.low + r.below(b.high - b.low + 1);
            // Sizes above the limit are cut to it, not drawn again. With a max_size of 1024, the
            // upper three bands, a tenth of the requests, all become exactly 1024.
            return size < max_size ? size : max_size;
        }
    }
    return 0;
}

// One per thread. Others append under the guard, and a block in here is the receiver's to check
// and free.
struct mailbox {
    mutex guard;
    std::vector<block> items;
};

// The options and the deadline are written before the first thread starts and only read
// afterwards, so they need no lock. The counters are atomic because workers update them
// concurrently.
struct shared_state {
    options opts;
    std::chrono::steady_clock::time_point deadline;
    std::atomic<bool> stop{false};
    std::atomic<unsigned long long> operations{0};
    std::atomic<unsigned long long> handed_off{0};
    std::atomic<unsigned long long> walks{0};
    std::atomic<unsigned long long> refused{0};
    std::atomic<unsigned long long> live_bytes{0};
    std::atomic<unsigned long long> peak_live_bytes{0};
    mailbox mailboxes[MAX_THREADS];
};

// Set by run before it starts workers, and dereferenced by the helpers without a check. It points
// to a static object, so it stays valid until the process ends.
shared_state* shared = nullptr;

// Other threads may still be running, so the process ends without running static destructors under
// them. _Exit need not flush streams, hence the explicit flushes.
[[noreturn]] void fault_exit() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(EXIT_FAULT);
}

void note_allocated(std::uint32_t size) {
    // fetch_add returns the old total, so size is added again to get the total this thread
    // produced.
    const unsigned long long now = shared->live_bytes.fetch_add(size) + size;
    unsigned long long peak = shared->peak_live_bytes.load();
    // A failed exchange reloads peak. If the peak was 100, this thread has 150 and another stores
    // 170 first, the loop ends without lowering it.
    while (now > peak && !shared->peak_live_bytes.compare_exchange_weak(peak, now)) {
    }
}

void verify_and_release(const block& b) {
    // The check must come before dlfree, after which the bytes belong to the heap. It works on any
    // thread, since the block carries its id and the rest comes from its address.
    const std::size_t bad = check_pattern(b.pointer, b.size, b.id);
    if (bad != b.size) {
        report_damaged_block(stderr, "stress", b.pointer, b.size, b.id, bad);
        fault_exit();
    }
    dlfree(b.pointer);
    shared->live_bytes.fetch_sub(b.size);
}

void run_walk(const block* slots, unsigned slot_count, std::vector<const void*>& live) {
    // Reuses the caller's vector, whose capacity already covers all slots, so collecting the
    // pointers does not allocate. Only the calling thread's blocks are listed, as others may be
    // released at any moment.
    live.clear();
    for (unsigned i = 0; i < slot_count; ++i) {
        if (slots[i].pointer != nullptr) {
            live.push_back(slots[i].pointer);
        }
    }
    const walk_outcome w = walk_heap(live.data(), static_cast<int>(live.size()), false);
    if (!w.ok) {
        std::fprintf(stderr, "stress: FAULT heap walk: %s at 0x%lx\n", w.broken, w.address);
        fault_exit();
    }
    shared->walks.fetch_add(1);
}

void drain_mailbox(int self) {
    mailbox& box = shared->mailboxes[self];
    std::vector<block> taken;
    mutex_lock(box.guard);
    // The swap keeps the lock short: senders need not wait while patterns are checked and blocks
    // freed. Blocks that arrive meanwhile stay for the next drain.
    taken.swap(box.items);
    mutex_unlock(box.guard);
    for (const block& b : taken) {
        verify_and_release(b);
    }
}

// The thread reads this through a raw pointer, so it must stay in place until the thread is
// joined.
struct worker {
    int index;
    unsigned long long quota;
};

// Allocates into slot s, or returns false when the heap refused.
bool allocate_into(block& slot, std::uint32_t size, std::uint32_t id) {
    // Cleared so that an ENOMEM seen below comes from this call and not an earlier one.
    errno = 0;
    void* p = dlmalloc(size);
    if (p == nullptr) {
        if (errno != ENOMEM) {
            std::fprintf(stderr, "stress: FAULT dlmalloc(%lu) returned null with errno %d\n",
                         static_cast<unsigned long>(size), errno);
            fault_exit();
        }
        shared->refused.fetch_add(1);
        if (shared->opts.fail_on_refusal) {
            std::fprintf(stderr, "stress: FAULT dlmalloc(%lu) refused with ENOMEM\n",
                         static_cast<unsigned long>(size));
            fault_exit();
        }
        return false;
    }
    if (reinterpret_cast<std::uintptr_t>(p) % BLOCK_ALIGNMENT != 0) {
        std::fprintf(stderr, "stress: FAULT dlmalloc(%lu) returned %p, not 8-aligned\n",
                     static_cast<unsigned long>(size), p);
        fault_exit();
    }
    fill_pattern(p, size, id);
    // Written only on success, so a refused request leaves the slot empty.
    slot = block{p, size, id};
    note_allocated(size);
    return true;
}

void run_worker(void* raw) {
    const worker& me = *static_cast<worker*>(raw);
    const options& o = shared->opts;
    // The start state depends only on the seed and the thread's index. The same seed repeats a
    // thread's draws, but not the way threads interleave.
    rng r{o.seed * 0x100000001B3ull + static_cast<std::uint64_t>(me.index) * 0x9E3779B97F4A7C15ull};
    std::vector<block> slots(o.slots, block{nullptr, 0, 0});
    std::vector<const void*> live;
    live.reserve(o.slots);
    // Widened before the multiplication, because 4096 MiB would already overflow 32 bits.
    const unsigned long long budget = static_cast<unsigned long long>(o.live_mib) * MIB / o.threads;
    unsigned long long held = 0;
    // The index sits above the low 26 bits, which gives each thread 67108864 ids before it runs
    // into the next thread's range.
    std::uint32_t next_id = static_cast<std::uint32_t>(me.index) << 26;
    unsigned long long done = 0;

    // Relaxed order is enough, as no data is passed along with the flag; seeing it late costs a
    // few more turns.
    while (!shared->stop.load(std::memory_order_relaxed) && (me.quota == 0 || done < me.quota)) {
        ++done;
        if (done % CLOCK_CHECK_INTERVAL == 0 && o.seconds > 0 &&
            std::chrono::steady_clock::now() >= shared->deadline) {
            shared->stop.store(true);
        }
        if (done % MAILBOX_DRAIN_INTERVAL == 0) {
            drain_mailbox(me.index);
        }
        if (o.walk_every != 0 && done % o.walk_every == 0) {
            run_walk(slots.data(), o.slots, live);
        }
        block& slot = slots[r.below(o.slots)];
        if (slot.pointer == nullptr) {
            const std::uint32_t size = pick_size(r, o.max_size);
            // A block over the budget is skipped without asking the heap and does not count as
            // refused, though the turn still counts as an operation.
            if (held + size <= budget && allocate_into(slot, size, ++next_id)) {
                held += size;
            }
            continue;
        }
        // A handed-over block leaves the sender's budget at once and never enters the receiver's,
        // so the live total can exceed the limit while blocks wait in mailboxes.
        held -= slot.size;
        if (o.threads > 1 && r.below(100) < o.handoff_percent) {
            // Draws among the other threads by skipping the own index. With 4 threads and index 1,
            // the draws 0, 1, 2 become 0, 2, 3.
            int to = static_cast<int>(r.below(static_cast<std::uint32_t>(o.threads - 1)));
            to += to >= me.index ? 1 : 0;
            mailbox& box = shared->mailboxes[to];
            mutex_lock(box.guard);
            box.items.push_back(slot);
            mutex_unlock(box.guard);
            shared->handed_off.fetch_add(1);
        } else {
            verify_and_release(slot);
        }
        // The block is gone in both cases, freed or owned by another thread. Left set, the slot
        // would be checked and released a second time.
        slot.pointer = nullptr;
    }
    drain_mailbox(me.index);
    for (block& b : slots) {
        if (b.pointer != nullptr) {
            verify_and_release(b);
        }
    }
    // Added once at the end, so the loop does not contend for this counter.
    shared->operations.fetch_add(done);
}

bool parse_number(const char* text, unsigned long long& out) {
    char* end = nullptr;
    out = std::strtoull(text, &end, 10);
    // Rejects text without digits and text with anything after them, such as 12x or 1.5.
    return end != text && *end == '\0';
}

void usage() {
    std::fprintf(stderr,
                 "usage: stress [--threads N (1-32)] [--ops N] [--seconds S] [--walk-every K]\n"
                 "              [--seed S] [--max-size BYTES] [--handoff-percent P] [--live-mib M]\n"
                 "              [--slots N] [--fail-on-refusal]\n");
}

bool parse_options(int argc, char** argv, options& o) {
    for (int i = 1; i < argc; ++i) {
        const char* name = argv[i];
        if (std::strcmp(name, "--fail-on-refusal") == 0) {
            o.fail_on_refusal = true;
            continue;
        }
        unsigned long long v = 0;
        // Every option but --fail-on-refusal takes a number, so a name in last place is an error.
        if (i + 1 >= argc || !parse_number(argv[i + 1], v)) {
            return false;
        }
        ++i;
        if (std::strcmp(name, "--threads") == 0) {
            o.threads = static_cast<int>(v);
        } else if (std::strcmp(name, "--ops") == 0) {
            o.operations = v;
        } else if (std::strcmp(name, "--seconds") == 0) {
            o.seconds = static_cast<double>(v);
        } else if (std::strcmp(name, "--walk-every") == 0) {
            o.walk_every = static_cast<unsigned>(v);
        } else if (std::strcmp(name, "--seed") == 0) {
            o.seed = v;
        } else if (std::strcmp(name, "--max-size") == 0) {
            o.max_size = static_cast<std::uint32_t>(v);
        } else if (std::strcmp(name, "--handoff-percent") == 0) {
            o.handoff_percent = static_cast<unsigned>(v);
        } else if (std::strcmp(name, "--live-mib") == 0) {
            o.live_mib = static_cast<std::uint32_t>(v);
        } else if (std::strcmp(name, "--slots") == 0) {
            o.slots = static_cast<unsigned>(v);
        } else {
            return false;
        }
    }
    // With --seconds alone, operations stays 0 and the clock ends the run.
    if (o.operations == 0 && o.seconds <= 0) {
        o.operations = DEFAULT_OPERATIONS;
    }
    // The size limit equals the top of the largest band in pick_size.
    return o.threads >= 1 && o.threads <= MAX_THREADS && o.slots >= 1 && o.handoff_percent <= 100 &&
           o.max_size <= 8 * MIB;
}

int run(const options& o) {
    static shared_state state;
    shared = &state;
    state.opts = o;
    // The mailboxes must be usable before the first worker starts, since it may send to a thread
    // that is not running yet.
    for (mailbox& box : state.mailboxes) {
        mutex_create(box.guard);
    }
    const auto started = std::chrono::steady_clock::now();
    state.deadline = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(o.seconds));

    worker workers[MAX_THREADS];
    thread threads[MAX_THREADS];
    for (int i = 0; i < o.threads; ++i) {
        const unsigned long long share = o.operations / o.threads;
        const unsigned long long extra =
            static_cast<unsigned long long>(i) < o.operations % o.threads ? 1 : 0;
        workers[i] = worker{i, o.operations == 0 ? 0 : share + extra};
        if (!start_thread(threads[i], run_worker, &workers[i])) {
            std::fprintf(stderr, "stress: cannot start thread %d\n", i);
            return EXIT_USAGE;
        }
    }
    // All threads are joined before a mailbox is drained, because one that still runs could push
    // into a box already emptied.
    for (int i = 0; i < o.threads; ++i) {
        join_thread(threads[i]);
    }
    // Blocks handed to a thread after it finished.
    for (int i = 0; i < o.threads; ++i) {
        drain_mailbox(i);
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    if (walk_available()) {
        const walk_outcome w = walk_heap(nullptr, 0, true);
        if (!w.ok) {
            std::fprintf(stderr, "stress: FAULT final heap walk: %s at 0x%lx\n", w.broken, w.address);
            return EXIT_FAULT;
        }
        state.walks.fetch_add(1);
    }
    // Each block adds its size when allocated and subtracts it when released, so a remainder means
    // that a block was lost on the way.
    if (state.live_bytes.load() != 0) {
        std::fprintf(stderr, "stress: FAULT %llu bytes still counted live at the end\n",
                     state.live_bytes.load());
        return EXIT_FAULT;
    }
    std::printf(
        "stress: threads %d, operations %llu, handed off %llu, peak live bytes %llu, walks %llu%s, "
        "refused %llu, faults 0, seconds %.1f\n",
        o.threads, state.operations.load(), state.handed_off.load(), state.peak_live_bytes.load(),
        state.walks.load(), walk_available() ? "" : " (walk not in this build)", state.refused.load(),
        elapsed);
    for (mailbox& box : state.mailboxes) {
        mutex_delete(box.guard);
    }
    return 0;
}

}  // namespace
}  // namespace vellum::reliability

int main(int argc, char** argv) {
    vellum::reliability::options o;
    if (!vellum::reliability::parse_options(argc, argv, o)) {
        vellum::reliability::usage();
        return vellum::reliability::EXIT_USAGE;
    }
    // Done before run, and so ahead of the workers' first dlmalloc.
    vellum::reliability::attach_allocator();
    return vellum::reliability::run(o);
}
