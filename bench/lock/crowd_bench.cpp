// vellum_crowd_bench: N threads against their serialised floor on the heap
// itself. Each of N lanes keeps a table of live blocks and replaces random
// ones (8 to 1,000 bytes, uniform); with --churn C a lane's worker ends
// after C replacements and a new thread takes its table over; each worker
// takes a block at its start and gives it back at its exit. The floor is
// one thread doing every lane's replacements, round-robin in short runs,
// over the same tables: the same live data, sizes and sequence. One mode a
// process, so that each starts on a fresh heap:
//   vellum_crowd_bench --mode threads|floor --lanes N [--slots S] [--steps K] [--churn C]
// prints
//   crowd mode=M lanes=N ns_per_op=F cpu_per_wall=F threads_started=T
// The instrumented build (vellum_crowd_trace, Linux) then prints what the
// lock's marks show: see crowd_trace_report.h.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/harness/random.h"
#include "bench/harness/system.h"
#include "include/VellumNew.h"

#if defined(VELLUM_LOCK_TRACE)
#include "bench/lock/crowd_trace_report.h"
#endif

namespace {

constexpr std::uint32_t DEFAULT_SLOTS = 5000;
constexpr std::uint64_t DEFAULT_STEPS = 200'000;
constexpr std::uint32_t SMALLEST_BLOCK = 8;
constexpr std::uint32_t LARGEST_BLOCK = 1000;
// The floor's run of one lane's replacements before it moves to the next.
constexpr std::uint64_t FLOOR_RUN = 256;
constexpr unsigned MOST_LANES = 64;
// What a thread's start takes from the heap and its exit gives back, as the
// C library's per-thread records do under the preload library.
constexpr std::uint32_t THREAD_RECORD_BYTES = 1152;

struct lane {
    void** table = nullptr;
    bench::xorshift random{1};
    std::uint64_t left = 0;  // replacements still to do
    std::uint64_t churn = 0;
    std::uint32_t slots = 0;
    unsigned threads_started = 0;
};

struct settings {
    bool floor = false;
    unsigned lanes = 4;
    std::uint32_t slots = DEFAULT_SLOTS;
    std::uint64_t steps = DEFAULT_STEPS;
    std::uint64_t churn = 0;
};

// One replacement: the block in a random slot goes, a new one takes its
// place and gets a word written, as a program would use it.
inline void replace_one(lane& l) {
    void*& slot = l.table[l.random.below(l.slots)];
    dlfree(slot);
    const std::uint32_t size = l.random.between(SMALLEST_BLOCK, LARGEST_BLOCK);
    slot = dlmalloc(size);
    if (slot == nullptr) {
        std::fputs("out of memory\n", stderr);
        std::exit(1);
    }
    *static_cast<std::uint32_t*>(slot) = size;
}

void run_some(lane& l, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
        replace_one(l);
    }
    l.left -= count;
}

void worker(unsigned, void* context) {
    lane& l = *static_cast<lane*>(context);
    void* record = dlmalloc(THREAD_RECORD_BYTES);
    run_some(l, l.churn != 0 && l.churn < l.left ? l.churn : l.left);
    dlfree(record);
}

// A lane's worker threads in turn: each takes the table over from the last.
void lane_manager(unsigned index, void* context) {
    lane& l = static_cast<lane*>(context)[index];
    while (l.left != 0) {
        l.threads_started += 1;
        bench::sys::run_threads(1, worker, &l);
    }
}

void run_floor(lane* lanes, unsigned count) {
    for (bool more = true; more;) {
        more = false;
        for (unsigned i = 0; i < count; ++i) {
            const std::uint64_t run = lanes[i].left < FLOOR_RUN ? lanes[i].left : FLOOR_RUN;
            run_some(lanes[i], run);
            more = more || lanes[i].left != 0;
        }
    }
}

bool parse(int argc, char** argv, settings& s) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* value = argv[i + 1];
        if (std::strcmp(argv[i], "--mode") == 0) {
            s.floor = std::strcmp(value, "floor") == 0;
        } else if (std::strcmp(argv[i], "--lanes") == 0) {
            s.lanes = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        } else if (std::strcmp(argv[i], "--slots") == 0) {
            s.slots = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
        } else if (std::strcmp(argv[i], "--steps") == 0) {
            s.steps = std::strtoull(value, nullptr, 10);
        } else if (std::strcmp(argv[i], "--churn") == 0) {
            s.churn = std::strtoull(value, nullptr, 10);
        } else {
            return false;
        }
    }
    return s.lanes != 0 && s.lanes <= MOST_LANES && s.slots != 0;
}

}  // namespace

int main(int argc, char** argv) {
    settings s;
    if (!parse(argc, argv, s)) {
        std::fputs(
            "usage: vellum_crowd_bench --mode threads|floor --lanes N [--slots S] [--steps K] "
            "[--churn C]\n",
            stderr);
        return 2;
    }
    static lane lanes[MOST_LANES];
    for (unsigned i = 0; i < s.lanes; ++i) {
        lane& l = lanes[i];
        l.slots = s.slots;
        l.table = static_cast<void**>(bench::sys::scratch(sizeof(void*) * s.slots));
        l.random = bench::xorshift(0x9E3779B9u * (i + 1));
        l.left = s.steps;
        l.churn = s.churn;
        for (std::uint32_t k = 0; k < s.slots; ++k) {
            l.table[k] = dlmalloc(l.random.between(SMALLEST_BLOCK, LARGEST_BLOCK));
        }
    }
#if defined(VELLUM_LOCK_TRACE)
    crowd_trace_start();
#endif
    const std::uint64_t cpu_start = bench::sys::cpu_time_ns();
    const std::uint64_t start = bench::sys::now_ns();
    if (s.floor) {
        run_floor(lanes, s.lanes);
    } else {
        bench::sys::run_threads(s.lanes, lane_manager, lanes);
    }
    const std::uint64_t wall = bench::sys::now_ns() - start;
    const std::uint64_t cpu = bench::sys::cpu_time_ns() - cpu_start;
#if defined(VELLUM_LOCK_TRACE)
    crowd_trace_stop();
#endif
    unsigned started = 0;
    for (unsigned i = 0; i < s.lanes; ++i) {
        started += lanes[i].threads_started;
    }
    const double operations = 2.0 * static_cast<double>(s.steps) * s.lanes;
    std::printf("crowd mode=%s lanes=%u ns_per_op=%.2f cpu_per_wall=%.3f threads_started=%u\n",
                s.floor ? "floor" : "threads", s.lanes, static_cast<double>(wall) / operations,
                static_cast<double>(cpu) / static_cast<double>(wall), started);
#if defined(VELLUM_LOCK_TRACE)
    crowd_trace_report();
#endif
    return 0;
}
