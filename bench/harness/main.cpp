// vellum_bench: runs one workload against one allocator and prints one
// result line, so that every allocator runs in a process of its own.
//
//   vellum_bench --allocator NAME --workload NAME [--quick] [--steps N]
//                [--seed N] [--trace FILE]
//
// The line reads, as key=value pairs after the word "result":
//   allocator workload operations elapsed_ns ns_per_op start_kib peak_kib held_kib
// where peak_kib is the high-water mark of resident memory above its size
// when measuring started, and held_kib what is still resident above that
// size once every block has been released. A failure prints error=WHY and
// exits with 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/harness/allocators.h"
#include "bench/harness/workload_replay.h"
#include "bench/harness/workloads_realloc.h"
#include "bench/harness/workloads_single.h"
#include "bench/harness/workloads_threads.h"

namespace bench {
namespace {

using runner = outcome (*)(const settings&);

struct workload_entry {
    const char* name;
    runner run;
};

template <class Allocator>
constexpr workload_entry WORKLOADS[] = {
    {"pair", run_pair<Allocator>},
    {"churn-small", run_churn_small<Allocator>},
    {"churn-mixed", run_churn_mixed<Allocator>},
    {"large", run_large<Allocator>},
    {"build-up", run_build_up<Allocator>},
    {"threads-4", run_threads_4<Allocator>},
    {"threads-8", run_threads_8<Allocator>},
    {"handoff", run_handoff<Allocator>},
    {"replay", run_replay<Allocator>},
    {"realloc-1k", run_realloc_1k<Allocator>},
    {"realloc-16k", run_realloc_16k<Allocator>},
};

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

template <class Allocator>
runner find_workload(const char* name) {
    for (const workload_entry& entry : WORKLOADS<Allocator>) {
        if (std::strcmp(entry.name, name) == 0) {
            return entry.run;
        }
    }
    return nullptr;
}

enum class family { vellum, c_library, process_heap };

struct allocator_entry {
    const char* name;
    family kind;
    const char* module;  // what the file that holds malloc is named; null: not checked
};

#if defined(_WIN32)
constexpr allocator_entry ALLOCATORS[] = {
    {"vellum", family::vellum, nullptr},
    {"msvcrt", family::c_library, nullptr},
    {"heap", family::process_heap, nullptr},
};
#else
// The peers replace malloc by being preloaded; the check catches a run
// whose preload did not take.
constexpr allocator_entry ALLOCATORS[] = {
    {"vellum", family::vellum, nullptr},
    // VellumNew's preload library as the process's malloc.
    {"preload", family::c_library, PRELOAD_MODULE},
    {"libc", family::c_library, "libc.so"},
    {"jemalloc", family::c_library, "jemalloc"},
    {"mimalloc", family::c_library, "mimalloc"},
    {"tcmalloc", family::c_library, "tcmalloc"},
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

runner select(const allocator_entry& allocator, const char* workload) {
    switch (allocator.kind) {
        case family::vellum:
            if (runs_through_malloc(workload)) {
#if defined(_WIN32)
                return nullptr;
#else
                return find_workload<c_allocator>(workload);
#endif
            }
            return find_workload<vellum_allocator>(workload);
        case family::c_library:
            return find_workload<c_allocator>(workload);
        case family::process_heap:
#if defined(_WIN32)
            return find_workload<process_heap_allocator>(workload);
#else
            return nullptr;
#endif
    }
    return nullptr;
}

struct arguments {
    const char* allocator = nullptr;
    const char* workload = nullptr;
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
        } else if (std::strcmp(flag, "--seed") == 0) {
            out.chosen.seed = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
        } else if (std::strcmp(flag, "--trace") == 0) {
            out.chosen.trace_path = value;
        } else {
            return false;
        }
    }
    return out.allocator != nullptr && out.workload != nullptr;
}

void print_usage() {
    std::fputs(
        "usage: vellum_bench --allocator NAME --workload NAME [--quick] [--steps N] [--seed N]"
        " [--trace FILE]\nallocators:",
        stderr);
    for (const allocator_entry& entry : ALLOCATORS) {
        std::fprintf(stderr, " %s", entry.name);
    }
    std::fputs("\nworkloads:", stderr);
    for (const workload_entry& entry : WORKLOADS<c_allocator>) {
        std::fprintf(stderr, " %s", entry.name);
    }
    std::fputs("\n", stderr);
}

int fail(const arguments& args, const char* why) {
    std::printf("result allocator=%s workload=%s error=%s\n", args.allocator, args.workload, why);
    return 1;
}

int run(const arguments& args) {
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
    const runner workload = select(*allocator, args.workload);
    if (workload == nullptr) {
        return fail(args, "unknown-workload");
    }
    const outcome result = workload(args.chosen);
    if (result.error != nullptr) {
        return fail(args, result.error);
    }
    const std::int64_t peak_kib = sys::peak_resident_kib() - result.start_kib;
    const std::int64_t held_kib = sys::resident_kib() - result.start_kib;
    const double per_op = result.operations == 0 ? 0.0
                                                 : static_cast<double>(result.elapsed_ns) /
                                                       static_cast<double>(result.operations);
    std::printf(
        "result allocator=%s workload=%s operations=%llu elapsed_ns=%llu ns_per_op=%.3f start_kib=%lld "
        "peak_kib=%lld held_kib=%lld\n",
        args.allocator, args.workload, static_cast<unsigned long long>(result.operations),
        static_cast<unsigned long long>(result.elapsed_ns), per_op, static_cast<long long>(result.start_kib),
        static_cast<long long>(peak_kib), static_cast<long long>(held_kib));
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
