// The fault sweep's workload and its checks.
#include "tests/fault_sweep/sweep_workload.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "heap/heap_check.h"
#include "include/VellumNew.h"
#include "tests/stress/block_pattern.h"

namespace vellum::reliability {
namespace {

// Drives the allocator through a repeatable series of allocations and releases on a simulated
// platform, with at most one chosen platform call refused on the way. Each step names itself in a
// shared text buffer, arms the refusal once it is near enough, makes its heap call, and then
// checks the heap structure and the simulation's misuse count. The step that meets the refusal
// also checks the pattern of every live block. The first failure is recorded in the outcome and
// ends the loops, while step and call counts are filled in either way.
constexpr unsigned FAULT_HORIZON = 63;  // fail_next reaches at most this many calls ahead
constexpr std::uint32_t KIB = 1024;
// With these values the first obstacle covers 1216 to 1280 KiB from the window base and the next
// starts at 4288 KiB, leaving 3008 KiB between neighbours.
constexpr std::uint32_t OBSTACLE_SPACING = 3 * sim::MiB;
constexpr std::uint32_t OBSTACLE_OFFSET = 1 * sim::MiB + 192 * KIB;
constexpr std::uint32_t OBSTACLE_SIZE = 64 * KIB;
constexpr unsigned OBSTACLE_COUNT = 24;
constexpr std::uint32_t COARSE_PAGE = 8 * KIB;
constexpr std::uint32_t COARSE_GRANULARITY = 1 * sim::MiB;
constexpr std::uint32_t MAP_MISALIGN = 4;

constexpr std::uint64_t WORKLOAD_SEED = 0x5EED0F5EEDull;

// VELLUM_FAULT_SWEEP_SEED picks another workload of the same shape for a
// long run; 0, the default, is the one CI sweeps.
std::uint64_t workload_variant() {
    // Unset, zero or non-numeric text all give 0, and XOR with 0 leaves WORKLOAD_SEED as it is.
    // The multiplication may wrap, which is well defined for unsigned values.
    const char* text = std::getenv("VELLUM_FAULT_SWEEP_SEED");
    return text == nullptr ? 0 : std::strtoull(text, nullptr, 10) * 0x9E3779B97F4A7C15ull;
}

// Outside the phase's percentage a step releases a block, except that an empty live list forces an
// allocation.
struct phase {
    unsigned steps;
    unsigned alloc_percent;
    bool large;  // sizes lean towards break growth and mapped chunks
};

// Growth, then mostly releases (coalescing and trimming), then growth with
// larger blocks; the remaining blocks are released at the end.
constexpr phase PHASES[] = {
    {300, 60, false},
    {150, 25, false},
    {100, 60, true},
};
constexpr unsigned AFTERMATH_ALLOCATIONS = 20;

// A linear congruential generator: the same seed repeats the same steps, so a call index counted
// in a run without a refusal means the same call in a run with one, up to the refusal.
struct rng {
    std::uint64_t state;
    std::uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a generator have short periods, so the result is taken from the top
        // 31.
        return static_cast<std::uint32_t>(state >> 33);
    }
    // n must not be zero; callers pass a constant, a band width plus one, or the size of a list
    // they know is not empty.
    std::uint32_t below(std::uint32_t n) { return next() % n; }
};

// Takes two draws, one for the band and one for the size within it. With the small-leaning table a
// pick of 72 fails 50 and 70, then matches 85, giving 2048 + below(63489), so 2 KiB to 64 KiB
// inclusive.
std::uint32_t pick_size(rng& r, bool large) {
    struct band {
        // Cumulative, so rows must ascend.
        std::uint32_t percent_below;
        std::uint32_t low;
        std::uint32_t high;
    };
    static constexpr band SMALL_LEANING[] = {
        {50, 0, 128},
        {70, 129, 2 * KIB},
        {85, 2 * KIB, 64 * KIB},
        {95, 64 * KIB, 255 * KIB},
        {100, 256 * KIB, 1536 * KIB},
    };
    static constexpr band LARGE_LEANING[] = {
        {30, 0, 200},
        {60, 64 * KIB, 255 * KIB},
        {100, 250 * KIB, 2048 * KIB},
    };
    const band* bands = large ? LARGE_LEANING : SMALL_LEANING;
    const std::uint32_t pick = r.below(100);
    // There is no bound on i: the last row of each table must say 100, which every pick from 0 to
    // 99 is below.
    for (int i = 0;; ++i) {
        if (pick < bands[i].percent_below) {
            return bands[i].low + r.below(bands[i].high - bands[i].low + 1);
        }
    }
}

char step_text[256];

// One object serves one run, since the outcome, the live list and the armed flag are not reset.
class workload {
  public:
    workload(sweep_layout layout, const sweep_fault& fault) : layout_(layout), fault_(fault) {}

    sweep_outcome run() {
        prepare_space();
        rng r{WORKLOAD_SEED ^ workload_variant()};
        unsigned step = 0;
        for (const phase& p : PHASES) {
            // step runs on across phases, so the second phase starts at step 300 and a failure
            // message names a unique step.
            for (unsigned i = 0; i < p.steps && out_.ok; ++i, ++step) {
                if (live_.empty() || r.below(100) < p.alloc_percent) {
                    allocate(step, pick_size(r, p.large));
                } else {
                    release(step, r.below(static_cast<std::uint32_t>(live_.size())));
                }
            }
        }
        while (out_.ok && !live_.empty()) {
            release(step++, r.below(static_cast<std::uint32_t>(live_.size())));
        }
        // The emptied heap must still serve requests: small-leaning and large-leaning sizes
        // alternate here, then the blocks go back newest first.
        for (unsigned i = 0; i < AFTERMATH_ALLOCATIONS && out_.ok; ++i) {
            allocate(step++, pick_size(r, i % 2 == 1));
        }
        while (out_.ok && !live_.empty()) {
            release(step++, static_cast<std::uint32_t>(live_.size() - 1));
        }
        out_.steps = step;
        for (int k = 0; k < sim::CALL_KINDS; ++k) {
            out_.calls[k] = sim::calls(static_cast<sim::call>(k));
        }
        return out_;
    }

  private:
    void prepare_space() {
        sim::config c;
        c.low_space_free = layout_ == sweep_layout::low_space_free;
        if (layout_ == sweep_layout::coarse) {
            c.page_size = COARSE_PAGE;
            c.granularity = COARSE_GRANULARITY;
        }
        if (layout_ == sweep_layout::misaligned_maps) {
            c.map_misalign = MAP_MISALIGN;
        }
        sim::reset(c);
        if (layout_ == sweep_layout::obstacles) {
            for (unsigned i = 0; i < OBSTACLE_COUNT; ++i) {
                sim::take(sim::window_base() + OBSTACLE_OFFSET + i * OBSTACLE_SPACING, OBSTACLE_SIZE);
            }
        }
        // Set before the fresh heap is made, so that heap starts out with reservations already
        // refused.
        if (layout_ == sweep_layout::no_break) {
            sim::fail_always(sim::call::reserve);
        }
        sim::fresh_heap();
    }

    // Arms the refusal once its call is within reach of fail_next.
    void arm(int step) {
        if (armed_ || fault_.call_index == NO_FAULT) {
            return;
        }
        // The index counts from zero, so calls already made equal to it means the very next call
        // is the one to refuse. For index 100, 30 calls made leaves 70 and waits; 40 made leaves
        // 60 and arms. The check below also keeps the unsigned subtraction from wrapping.
        const unsigned made = sim::calls(fault_.kind);
        if (made > fault_.call_index) {
            fail(step, "the call to refuse passed within one step before it could be armed");
            return;
        }
        if (fault_.call_index - made <= FAULT_HORIZON) {
            sim::fail_next(fault_.kind, fault_.call_index - made, fault_.why);
            armed_ = true;
        }
    }

    // True only in the step where the refusal happened, because after_step latches out_.fired once
    // that step has been handled.
    bool fired_now() const {
        return fault_.call_index != NO_FAULT && !out_.fired && sim::injected_failures(fault_.kind) > 0;
    }

    void fail(int step, const char* what, const void* where = nullptr, unsigned long detail = 0) {
        // Keeps the first failure; later ones may only be its consequences.
        if (!out_.ok) {
            return;
        }
        char text[512];
        std::snprintf(text, sizeof text, "step %d: %s (%p, %lu)", step, what, where, detail);
        out_.ok = false;
        out_.failure = text;
    }

    // Called before the heap is touched, so the crash handler finds the current step already
    // formatted and only has to read it.
    void describe(int step, const char* what, std::uint32_t n) {
        std::snprintf(step_text, sizeof step_text, "%s, %s call %u%s, step %d: %s %u", layout_name(layout_),
                      call_name(fault_.kind), fault_.call_index,
                      fault_.why == sim::error::address_not_free ? " (address not free)" : "", step, what, n);
    }

    void allocate(int step, std::uint32_t size) {
        describe(step, "dlmalloc", size);
        arm(step);
        errno = 0;
        void* p = dlmalloc(size);
        // Read before the retry below, so a null is excused only by a refusal during the first
        // attempt.
        const bool fired = fired_now();
        // Size 0 gets no exception: it must yield a block too, as null counts as a refusal.
        if (p == nullptr) {
            if (errno != ENOMEM) {
                return fail(step, "null without ENOMEM", nullptr, size);
            }
            if (!fired) {
                return fail(step, "null although no refused call happened in this allocation", nullptr, size);
            }
            out_.allocation_refused = true;
            errno = 0;
            p = dlmalloc(size);
            if (p == nullptr) {
                return fail(step, "the same request still fails after the refused call", nullptr, size);
            }
        }
        if (reinterpret_cast<std::uintptr_t>(p) % CHUNK_ALIGNMENT != 0) {
            return fail(step, "block not aligned to CHUNK_ALIGNMENT", p, size);
        }
        const std::uint32_t id = ++next_id_;
        fill_pattern(p, size, id);
        live_.push_back(block{p, size, id});
        after_step(step, fired);
    }

    void release(int step, std::uint32_t index) {
        // A copy, because the slot is overwritten below by the last block.
        const block b = live_[index];
        describe(step, "dlfree of a block of", b.size);
        const std::size_t bad = check_pattern(b.pointer, b.size, b.id);
        if (bad != b.size) {
            report_damaged_block(stderr, "fault sweep", b.pointer, b.size, b.id, bad);
            return fail(step, "block damaged before its release", b.pointer, bad);
        }
        // The block leaves the list before dlfree, so the heap check in after_step is given only
        // blocks that are still live.
        live_[index] = live_.back();
        live_.pop_back();
        arm(step);
        errno = 0;
        dlfree(b.pointer);
        if (errno != 0) {
            return fail(step, "dlfree set errno", b.pointer, static_cast<unsigned long>(errno));
        }
        after_step(step, fired_now());
    }

    void after_step(int step, bool fired) {
        if (fired) {
            out_.fired = true;
            out_.fired_at_step = step;
            check_every_pattern(step);
        }
        std::vector<const void*> pointers;
        pointers.reserve(live_.size());
        for (const block& b : live_) {
            pointers.push_back(b.pointer);
        }
        const heap_check_result w = check_heap(pointers.data(), static_cast<int>(pointers.size()), true);
        if (!w.ok) {
            return fail(step, w.broken, nullptr, w.address);
        }
        if (sim::misuse_count() != 0) {
            return fail(step, sim::last_misuse());
        }
    }

    void check_every_pattern(int step) {
        for (const block& b : live_) {
            const std::size_t bad = check_pattern(b.pointer, b.size, b.id);
            if (bad != b.size) {
                report_damaged_block(stderr, "fault sweep", b.pointer, b.size, b.id, bad);
                return fail(step, "a block held across the refused call was damaged", b.pointer, bad);
            }
        }
    }

    sweep_layout layout_;
    sweep_fault fault_;
    sweep_outcome out_;
    std::vector<block> live_;
    std::uint32_t next_id_ = 0;
    bool armed_ = false;
};

}  // namespace

sweep_outcome run_sweep_workload(sweep_layout layout, const sweep_fault& fault) {
    return workload(layout, fault).run();
}

// The pointer stays valid, but its text changes with every step.
const char* current_sweep_step() { return step_text; }

const char* call_name(sim::call kind) {
    // Indexed by the value of sim::call, so the order must follow that enum. The names also become
    // part of test names, where GoogleTest does not accept spaces.
    static constexpr const char* NAMES[sim::CALL_KINDS] = {
        "reserve",   "commit",      "decommit",     "release",     "query_region", "map",       "unmap",
        "page_size", "granularity", "record_alloc", "record_free", "last_error",   "set_errno", "remap",
    };
    const int k = static_cast<int>(kind);
    return k >= 0 && k < sim::CALL_KINDS ? NAMES[k] : "?";
}

const char* layout_name(sweep_layout layout) {
    switch (layout) {
        case sweep_layout::open:
            return "open window";
        case sweep_layout::obstacles:
            return "window with obstacles";
        case sweep_layout::low_space_free:
            return "low space free";
        case sweep_layout::no_break:
            return "no break";
        case sweep_layout::coarse:
            return "coarse pages";
        case sweep_layout::misaligned_maps:
            return "misaligned mappings";
    }
    return "?";
}

}  // namespace vellum::reliability
