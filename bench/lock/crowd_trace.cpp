// The lock's marks, recorded per thread with the processor's time-stamp
// counter into one pool, merged by time once the run is over and replayed
// to see where the lock stood idle while threads wanted it.
#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/harness/system.h"
#include "bench/lock/crowd_trace_report.h"
#include "entry/heap_lock.h"
#include "platform/lock/trace.h"

namespace {

using vellum::platform::lock_mark;

struct mark_record {
    std::uint64_t tsc;
    std::uint16_t thread;  // in the order threads first marked
    std::uint8_t mark;
    std::uint8_t detail;
};

constexpr std::size_t POOL_MARKS = 12u << 20;
constexpr std::size_t CHUNK_MARKS = 4096;
constexpr unsigned MOST_THREADS = 65535;
constexpr unsigned SLOTS = 256;
// A wake answered later than this, or an owner away from the lock longer
// than this while others wait, counts as late.
constexpr double LATE_US = 50.0;

mark_record* pool;
std::atomic<std::size_t> pool_used{0};
std::atomic<unsigned> threads_seen{0};
std::atomic<bool> recording{false};
std::atomic<bool> overflowed{false};
std::uint64_t tsc_start, tsc_stop, ns_start, ns_stop;

struct thread_marks {
    mark_record* next = nullptr;
    mark_record* end = nullptr;
    std::uint16_t id = 0;
    bool named = false;
};
thread_local thread_marks mine;

bool claim_chunk() {
    const std::size_t at = pool_used.fetch_add(CHUNK_MARKS);
    if (at + CHUNK_MARKS > POOL_MARKS) {
        overflowed.store(true);
        return false;
    }
    mine.next = pool + at;
    mine.end = mine.next + CHUNK_MARKS;
    return true;
}

double percentile(std::vector<double>& values, double share) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[at];
}

enum class state : std::uint8_t { outside, wanting, inside };

struct thread_view {
    state now = state::outside;
    bool asleep = false;
    bool called = false;
    double want_at = 0;
    double park_at = 0;
};

}  // namespace

namespace vellum::platform {

void lock_trace(lock_mark mark, std::uint32_t detail) {
    if (!recording.load(std::memory_order_relaxed)) {
        return;
    }
    if (!mine.named) {
        mine.named = true;
        mine.id = static_cast<std::uint16_t>(threads_seen.fetch_add(1) % MOST_THREADS);
    }
    if (mine.next == mine.end && !claim_chunk()) {
        return;
    }
    // rdtsc, not the ordered rdtscp, which costs more than a heap call
    // here: a stamp may run a few cycles early, which overlaps counts.
    *mine.next++ =
        mark_record{__rdtsc(), mine.id, static_cast<std::uint8_t>(mark), static_cast<std::uint8_t>(detail)};
}

}  // namespace vellum::platform

void crowd_trace_start() {
    pool = static_cast<mark_record*>(bench::sys::scratch(POOL_MARKS * sizeof(mark_record)));
    ns_start = bench::sys::now_ns();
    tsc_start = __rdtsc();
    recording.store(true);
}

void crowd_trace_stop() {
    recording.store(false);
    ns_stop = bench::sys::now_ns();
    tsc_stop = __rdtsc();
}

void crowd_trace_report() {
    // Chunks left part-filled hold stale marks of zero time: skipped.
    std::vector<mark_record> marks;
    const std::size_t used = std::min(pool_used.load(), POOL_MARKS);
    marks.reserve(used);
    for (std::size_t i = 0; i < used; ++i) {
        if (pool[i].tsc >= tsc_start && pool[i].tsc <= tsc_stop) {
            marks.push_back(pool[i]);
        }
    }
    std::stable_sort(marks.begin(), marks.end(),
                     [](const mark_record& a, const mark_record& b) { return a.tsc < b.tsc; });
    const double us_per_tick =
        static_cast<double>(ns_stop - ns_start) / 1000.0 / static_cast<double>(tsc_stop - tsc_start);
    auto us = [&](std::uint64_t tsc) { return static_cast<double>(tsc - tsc_start) * us_per_tick; };

    std::vector<thread_view> threads(threads_seen.load() + 1);
    unsigned wanting = 0, inside = 0, asleep = 0, overlaps = 0;
    int last_leaver = -1;
    double last_leave_at = 0, prev = 0;
    double wall = 0, wanted2 = 0, busy2 = 0, idle_wanted = 0, idle_asleep = 0, idle_awake = 0;
    double owner_work = 0, owner_away = 0, owner_enter = 0, inside_total = 0;
    std::uint64_t calls = 0;
    double gap_total = 0, stall_total = 0, longest_call = 0;
    unsigned stalls = 0, timeouts = 0, late = 0, slices = 0, give_ways = 0;
    std::vector<double> gaps, waits, first_waits, wakes;
    std::vector<double> woken_at(SLOTS, -1.0);
    for (const mark_record& m : marks) {
        const double t = us(m.tsc);
        const double span = t - prev;
        prev = t;
        wall += span;
        inside_total += inside != 0 ? span : 0;
        if (wanting + inside >= 2) {
            wanted2 += span;
            busy2 += inside != 0 ? span : 0;
        }
        // Idle while wanted: the last holder between two of its own calls
        // (work the floor does too, unless it stays away long), or a
        // handover under way with every waiter asleep or some awake.
        if (wanting != 0 && inside == 0) {
            idle_wanted += span;
            const thread_view* holder =
                last_leaver >= 0 ? &threads[static_cast<unsigned>(last_leaver)] : nullptr;
            const bool holder_out = holder != nullptr && holder->now == state::outside;
            if (holder_out && t - last_leave_at <= LATE_US) {
                owner_work += span;
            } else if (holder_out) {
                owner_away += span;
            } else if (holder != nullptr && !holder->asleep) {
                owner_enter += span;
            } else if (asleep == wanting) {
                idle_asleep += span;
            } else {
                idle_awake += span;
            }
        }
        thread_view& v = threads[m.thread];
        switch (static_cast<lock_mark>(m.mark)) {
            case lock_mark::want:
                v.now = state::wanting;
                v.want_at = t;
                wanting += 1;
                break;
            case lock_mark::inside:
                if (v.now != state::wanting) {
                    break;
                }
                wanting -= 1;
                inside += 1;
                overlaps += inside > 1 ? 1 : 0;
                v.now = state::inside;
                calls += 1;
                waits.push_back(t - v.want_at);
                if (!v.called) {
                    v.called = true;
                    first_waits.push_back(t - v.want_at);
                }
                if (last_leaver >= 0 && static_cast<unsigned>(last_leaver) != m.thread) {
                    gaps.push_back(t - last_leave_at);
                    gap_total += t - last_leave_at;
                } else if (last_leaver >= 0 && wanting != 0 && t - last_leave_at > LATE_US) {
                    stalls += 1;
                    stall_total += t - last_leave_at;
                }
                break;
            case lock_mark::leaving:
                if (v.now != state::inside) {
                    break;
                }
                inside -= 1;
                v.now = state::outside;
                longest_call = std::max(longest_call, t - v.want_at);
                last_leaver = m.thread;
                last_leave_at = t;
                break;
            case lock_mark::park:
                if (v.now == state::wanting && !v.asleep) {
                    v.asleep = true;
                    asleep += 1;
                }
                v.park_at = t;
                break;
            case lock_mark::unpark:
                if (v.asleep) {
                    v.asleep = false;
                    asleep -= 1;
                }
                if (woken_at[m.detail] >= v.park_at) {
                    wakes.push_back(t - woken_at[m.detail]);
                    late += t - woken_at[m.detail] > LATE_US ? 1 : 0;
                } else {
                    timeouts += 1;
                }
                break;
            case lock_mark::wake:
                woken_at[m.detail] = t;
                break;
            case lock_mark::slice:
                slices += 1;
                break;
            case lock_mark::give_way:
                give_ways += 1;
                break;
        }
    }
    const std::size_t handovers = gaps.size();
    const unsigned new_threads = static_cast<unsigned>(first_waits.size());
    std::printf(
        "trace wall_ms=%.1f wanted2_share=%.3f busy_while_wanted2=%.4f idle_wanted_share=%.4f "
        "owner_work_share=%.4f owner_away_share=%.4f owner_enter_share=%.4f idle_asleep_share=%.4f "
        "idle_awake_share=%.4f inside_ns_per_call=%.1f overlaps=%u%s\n",
        wall / 1000.0, wanted2 / wall, wanted2 > 0 ? busy2 / wanted2 : 1.0, idle_wanted / wall,
        owner_work / wall, owner_away / wall, owner_enter / wall, idle_asleep / wall, idle_awake / wall,
        calls != 0 ? inside_total * 1000.0 / static_cast<double>(calls) : 0.0, overlaps,
        overflowed.load() ? " truncated=1" : "");
    std::printf(
        "trace_gaps handovers=%zu gap_us_median=%.2f gap_us_p99=%.2f gap_us_max=%.1f gap_share=%.4f "
        "owner_stalls=%u owner_stall_share=%.4f\n",
        handovers, percentile(gaps, 0.5), percentile(gaps, 0.99), percentile(gaps, 1.0), gap_total / wall,
        stalls, stall_total / wall);
    std::printf(
        "trace_wakes woken=%zu timeouts=%u wake_us_median=%.2f wake_us_p99=%.2f wake_us_max=%.1f "
        "late=%u\n",
        wakes.size(), timeouts, percentile(wakes, 0.5), percentile(wakes, 0.99), percentile(wakes, 1.0),
        late);
    std::printf(
        "trace_calls longest_call_us=%.1f wait_us_median=%.3f wait_us_p9999=%.1f "
        "new_first_wait_us_median=%.2f new_first_wait_us_max=%.1f new_threads=%u slices=%u give_ways=%u\n",
        longest_call, percentile(waits, 0.5), percentile(waits, 0.9999), percentile(first_waits, 0.5),
        percentile(first_waits, 1.0), new_threads, slices, give_ways);
    // The heap lock's own books over the whole run, set-up and draining included.
    const vellum::platform::crowd_books& crowd = vellum::heap_lock.crowd.books;
    const vellum::platform::bias_books& bias = vellum::heap_lock.books;
    std::printf(
        "trace_books slice_handovers=%u idle_takeovers=%u head_skips=%u parks=%u wakes=%u "
        "grants=%u revocations=%u slice_grants=%u slice_revocations=%u\n",
        crowd.slice_handovers, crowd.idle_takeovers, crowd.head_skips, crowd.parks, crowd.wakes, bias.grants,
        bias.revocations, bias.slice_grants, bias.slice_revocations);
}
