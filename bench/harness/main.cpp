// vellum_bench: runs one workload against one allocator and prints one
// result line, so that every allocator runs in a process of its own.
//
//   vellum_bench --allocator NAME --workload NAME [--quick] [--steps N]
//                [--seed N] [--trace FILE] [--latency] [--floor]
//                [--floor-turn K] [--shorter D]
//   vellum_bench --processors
//
// The line reads, as key=value pairs after the word "result":
//   allocator workload operations elapsed_ns ns_per_op start_kib peak_kib held_kib
// where peak_kib is the high-water mark of resident memory above its size
// when measuring started, and held_kib what is still resident above that
// size once every block has been released. The multi-threaded workloads add
// threads and cpu_ns, the process's user plus system time over the timed
// part; with --latency every allocation and release of theirs is timed, and
// the line adds lat_calls and lat_p50_ns, lat_p99_ns, lat_p999_ns,
// lat_max_ns. A failure prints error=WHY and exits with 1.
//
// threads-N, churn1024-N, server-N, shortlived-N, chain-N, realworld-N and
// turnover-N take their thread count from the name. --floor runs such a
// workload's floor: the work of its N threads, over the same blocks, all on
// one thread, a step of each in turn (K steps with --floor-turn K); the
// line then adds floor=N. --shorter D divides every full step count by D.
// --processors prints "processors count=N", the processors this process
// may run on. The address-space workloads (ceiling, document-cycle,
// document-near; see workloads_address_space.h) add their sizes in bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/harness/allocators.h"
#include "bench/harness/workload_replay.h"
#include "bench/harness/workloads_address_space.h"
#include "bench/harness/workloads_chain.h"
#include "bench/harness/workloads_realloc.h"
#include "bench/harness/workloads_realworld.h"
#include "bench/harness/workloads_server.h"
#include "bench/harness/workloads_shortlived.h"
#include "bench/harness/workloads_single.h"
#include "bench/harness/workloads_threads.h"
#include "bench/harness/workloads_turnover.h"

namespace bench {
namespace {

using runner = outcome (*)(const settings&);

// A workload and, for the multi-threaded ones, its form with every call
// timed (null where calls are not timed).
struct workload_entry {
    const char* name;
    runner run;
    runner timed;
};

template <class Allocator>
constexpr workload_entry WORKLOADS[] = {
    {"pair", run_pair<Allocator>, nullptr},
    {"churn-small", run_churn_small<Allocator>, nullptr},
    {"churn-mixed", run_churn_mixed<Allocator>, nullptr},
    {"large", run_large<Allocator>, nullptr},
    {"build-up", run_build_up<Allocator>, nullptr},
    {"handoff", run_handoff<Allocator>, nullptr},
    {"replay", run_replay<Allocator>, nullptr},
    {"realloc-1k", run_realloc_1k<Allocator>, nullptr},
    {"realloc-16k", run_realloc_16k<Allocator>, nullptr},
    {"ceiling", run_ceiling<Allocator>, nullptr},
    {"document-cycle", run_document_cycle<Allocator>, nullptr},
    {"document-near", run_document_near<Allocator>, nullptr},
};

// Workloads named NAME-N, run on N threads (or, with --floor, their work on
// one).
template <class Allocator>
constexpr workload_entry THREAD_COUNT_WORKLOADS[] = {
    {"threads", run_threads<Allocator, false>, run_threads<Allocator, true>},
    {"churn1024", run_churn_1024<Allocator, false>, run_churn_1024<Allocator, true>},
    {"server", run_server<Allocator, false>, run_server<Allocator, true>},
    {"shortlived", run_shortlived<Allocator, false>, run_shortlived<Allocator, true>},
    {"chain", run_chain<Allocator, false>, run_chain<Allocator, true>},
    {"realworld", run_realworld<Allocator, false>, run_realworld<Allocator, true>},
    {"turnover", run_turnover<Allocator, false>, run_turnover<Allocator, true>},
};

constexpr unsigned MOST_THREADS = 64;

// Workloads that need realloc: VellumNew serves them through its preload
// library, which bench/run puts in place of the C library's malloc.
constexpr const char* THROUGH_MALLOC[] = {"realloc-1k", "realloc-16k"};
constexpr const char* PRELOAD_MODULE = "VellumNew-malloc";

bool runs_through_malloc(const char* workload) {
    for (const char* name : THROUGH_MALLOC) {
        if (std::strcmp(name, workload) == 0) {
            return true;
        }
    }
    return false;
}

// The thread count of a name NAME-N whose NAME is base; 0 when it is not one.
unsigned thread_count_in(const char* name, const char* base) {
    const std::size_t length = std::strlen(base);
    if (std::strncmp(name, base, length) != 0 || name[length] != '-' || name[length + 1] == '\0') {
        return 0;
    }
    char* end = nullptr;
    const unsigned long count = std::strtoul(name + length + 1, &end, 10);
    return *end == '\0' && count >= 1 && count <= MOST_THREADS ? static_cast<unsigned>(count) : 0;
}

// The workload of that name, timed or not; sets the thread count of a
// NAME-N workload. Null when there is none, and for a floor of a workload
// that is not NAME-N.
template <class Allocator>
runner find_workload(const char* name, settings& chosen) {
    for (const workload_entry& entry : WORKLOADS<Allocator>) {
        if (std::strcmp(entry.name, name) == 0 && !chosen.floor) {
            return chosen.timed ? entry.timed : entry.run;
        }
    }
    for (const workload_entry& entry : THREAD_COUNT_WORKLOADS<Allocator>) {
        const unsigned threads = thread_count_in(name, entry.name);
        if (threads != 0) {
            chosen.threads = threads;
            return chosen.timed ? entry.timed : entry.run;
        }
    }
    return nullptr;
}

enum class family { vellum, c_library, process_heap };

struct allocator_entry {
    const char* name;
    family kind;
    const char* module;   // what the file that holds malloc is named; null: not checked
    const char* loaded;   // a library that must be in the process; null: none
    const char* tunable;  // what GLIBC_TUNABLES must hold; null: nothing
    bool own;             // VellumNew's own: a crash is a failure, not an answer
};

// The C library's malloc without its per-thread cache, as bench/run starts it.
constexpr const char* NO_THREAD_CACHE = "glibc.malloc.tcache_count=0";

#if defined(_WIN32)
constexpr allocator_entry ALLOCATORS[] = {
    {"vellum", family::vellum, nullptr, nullptr, nullptr, true},
    {"msvcrt", family::c_library, nullptr, nullptr, nullptr, false},
    {"heap", family::process_heap, nullptr, nullptr, nullptr, false},
    // msvcrt's malloc diverted to VellumNew's heap by vellum-run.exe.
    {"redirect", family::c_library, nullptr, "VellumNew-redirect.dll", nullptr, true},
};
#else
// The peers replace malloc by being preloaded; the check catches a run
// whose preload did not take.
constexpr allocator_entry ALLOCATORS[] = {
    {"vellum", family::vellum, nullptr, nullptr, nullptr, true},
    // VellumNew's preload library as the process's malloc.
    {"preload", family::c_library, PRELOAD_MODULE, nullptr, nullptr, true},
    {"libc", family::c_library, "libc.so", nullptr, nullptr, false},
    {"libc-notc", family::c_library, "libc.so", nullptr, NO_THREAD_CACHE, false},
    {"jemalloc", family::c_library, "jemalloc", nullptr, nullptr, false},
    {"mimalloc", family::c_library, "mimalloc", nullptr, nullptr, false},
    {"tcmalloc", family::c_library, "tcmalloc", nullptr, nullptr, false},
};
#endif

const allocator_entry* find_allocator(const char* name) {
    for (const allocator_entry& entry : ALLOCATORS) {
        if (std::strcmp(entry.name, name) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

runner select(const allocator_entry& allocator, const char* workload, settings& chosen) {
    switch (allocator.kind) {
        case family::vellum:
            if (runs_through_malloc(workload)) {
#if defined(_WIN32)
                return nullptr;
#else
                return find_workload<c_allocator>(workload, chosen);
#endif
            }
            return find_workload<vellum_allocator>(workload, chosen);
        case family::c_library:
            return find_workload<c_allocator>(workload, chosen);
        case family::process_heap:
#if defined(_WIN32)
            return find_workload<process_heap_allocator>(workload, chosen);
#else
            return nullptr;
#endif
    }
    return nullptr;
}

struct arguments {
    const char* allocator = nullptr;
    const char* workload = nullptr;
    bool processors = false;
    settings chosen;
};

bool parse(int argc, char** argv, arguments& out) {
    for (int i = 1; i < argc; ++i) {
        const char* flag = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (std::strcmp(flag, "--quick") == 0) {
            out.chosen.quick = true;
            continue;
        }
        if (std::strcmp(flag, "--latency") == 0) {
            out.chosen.timed = true;
            continue;
        }
        if (std::strcmp(flag, "--floor") == 0) {
            out.chosen.floor = true;
            continue;
        }
        if (std::strcmp(flag, "--processors") == 0) {
            out.processors = true;
            continue;
        }
        if (value == nullptr) {
            return false;
        }
        ++i;
        if (std::strcmp(flag, "--allocator") == 0) {
            out.allocator = value;
        } else if (std::strcmp(flag, "--workload") == 0) {
            out.workload = value;
        } else if (std::strcmp(flag, "--steps") == 0) {
            out.chosen.steps = std::strtoull(value, nullptr, 10);
        } else if (std::strcmp(flag, "--floor-turn") == 0) {
            out.chosen.floor_turn = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        } else if (std::strcmp(flag, "--shorter") == 0) {
            out.chosen.shorter = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        } else if (std::strcmp(flag, "--seed") == 0) {
            out.chosen.seed = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
        } else if (std::strcmp(flag, "--trace") == 0) {
            out.chosen.trace_path = value;
        } else {
            return false;
        }
    }
    return out.processors || (out.allocator != nullptr && out.workload != nullptr);
}

void print_usage() {
    std::fputs(
        "usage: vellum_bench --allocator NAME --workload NAME [--quick] [--steps N] [--seed N]"
        " [--trace FILE] [--latency] [--floor] [--floor-turn K] [--shorter D]\n       vellum_bench "
        "--processors\nallocators:",
        stderr);
    for (const allocator_entry& entry : ALLOCATORS) {
        std::fprintf(stderr, " %s", entry.name);
    }
    std::fputs("\nworkloads:", stderr);
    for (const workload_entry& entry : WORKLOADS<c_allocator>) {
        std::fprintf(stderr, " %s", entry.name);
    }
    for (const workload_entry& entry : THREAD_COUNT_WORKLOADS<c_allocator>) {
        std::fprintf(stderr, " %s-N", entry.name);
    }
    std::fputs("\n", stderr);
}

int fail(const arguments& args, const char* why) {
    std::printf("result allocator=%s workload=%s error=%s\n", args.allocator, args.workload, why);
    return 1;
}

// The fields only multi-threaded and timed runs have, after the common ones.
void print_thread_fields(const outcome& result) {
    if (result.threads != 0) {
        std::printf(" threads=%u", result.threads);
    }
    if (result.floor_of != 0) {
        std::printf(" floor=%u", result.floor_of);
    }
    if (result.cpu_ns >= 0) {
        std::printf(" cpu_ns=%lld", static_cast<long long>(result.cpu_ns));
    }
    const latency_summary& latency = result.latency;
    if (latency.calls != 0) {
        std::printf(" lat_calls=%llu lat_p50_ns=%.1f lat_p99_ns=%.1f lat_p999_ns=%.1f lat_max_ns=%.1f",
                    static_cast<unsigned long long>(latency.calls), latency.p50_ns, latency.p99_ns,
                    latency.p999_ns, latency.max_ns);
    }
}

int run(arguments& args) {
    if (args.processors) {
        std::printf("processors count=%u\n", sys::processor_count());
        return 0;
    }
    const allocator_entry* allocator = find_allocator(args.allocator);
    if (allocator == nullptr) {
        return fail(args, "unknown-allocator");
    }
    const char* module = allocator->kind == family::vellum && runs_through_malloc(args.workload)
                             ? PRELOAD_MODULE
                             : allocator->module;
    if (module != nullptr && std::strstr(sys::module_of("malloc"), module) == nullptr) {
        return fail(args, "malloc-not-from-allocator");
    }
    if (allocator->loaded != nullptr && !sys::library_loaded(allocator->loaded)) {
        return fail(args, "library-not-loaded");
    }
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (allocator->tunable != nullptr &&
        (tunables == nullptr || std::strstr(tunables, allocator->tunable) == nullptr)) {
        return fail(args, "tunable-not-set");
    }
    args.chosen.own = allocator->own;
    const runner workload = select(*allocator, args.workload, args.chosen);
    if (workload == nullptr) {
        return fail(args, args.chosen.timed ? "not-timed" : "unknown-workload");
    }
    const outcome result = workload(args.chosen);
    if (result.error != nullptr) {
        // What was measured before the failure stays on its line.
        std::printf("result allocator=%s workload=%s error=%s%s\n", args.allocator, args.workload,
                    result.error, result.fields != nullptr ? result.fields : "");
        return 1;
    }
    const std::int64_t peak_kib = sys::peak_resident_kib() - result.start_kib;
    const std::int64_t held_kib = sys::resident_kib() - result.start_kib;
    const double per_op = result.operations == 0 ? 0.0
                                                 : static_cast<double>(result.elapsed_ns) /
                                                       static_cast<double>(result.operations);
    std::printf(
        "result allocator=%s workload=%s operations=%llu elapsed_ns=%llu ns_per_op=%.3f start_kib=%lld "
        "peak_kib=%lld held_kib=%lld",
        args.allocator, args.workload, static_cast<unsigned long long>(result.operations),
        static_cast<unsigned long long>(result.elapsed_ns), per_op, static_cast<long long>(result.start_kib),
        static_cast<long long>(peak_kib), static_cast<long long>(held_kib));
    print_thread_fields(result);
    if (result.fields != nullptr) {
        std::fputs(result.fields, stdout);
    }
    std::printf("\n");
    return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    bench::arguments args;
    if (!bench::parse(argc, argv, args)) {
        bench::print_usage();
        return 2;
    }
    return bench::run(args);
}
