// Reads an allocation trace and checks that it is well formed: the magic,
// whole records, allocation ids 1, 2, 3, ... in order, releases only of live
// ids, thread numbers in order of first appearance, reserved bytes zero.
// Prints a one-line summary; exits 1 with the first fault found.
//
//   vellum_trace_check TRACE [MIN_ALLOCATIONS]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "products/trace/trace_format.h"

namespace {

using vellum::trace::record;

constexpr std::uint8_t ALLOCATE = static_cast<std::uint8_t>(vellum::trace::operation::allocate);
constexpr std::uint8_t RELEASE = static_cast<std::uint8_t>(vellum::trace::operation::release);
constexpr std::uint8_t RUNTIME = static_cast<std::uint8_t>(vellum::trace::operation::runtime);
// Numbers past the redirect's table of known runtimes.
constexpr std::uint32_t MOST_RUNTIME_NUMBERS = 64;

// These totals also drive the checks: allocations + 1 is the next id expected, and threads is the
// next new thread number.
struct summary {
    unsigned long records = 0;
    unsigned long allocations = 0;
    unsigned long releases = 0;
    unsigned threads = 0;
    unsigned long live = 0;
    unsigned runtimes_diverted = 0;
    unsigned runtimes_left_alone = 0;
};

// Returns 1 so that check can report and leave in one statement. The index counts records from 0.
int fault(unsigned long index, const char* what) {
    std::fprintf(stderr, "trace record %lu: %s\n", index, what);
    return 1;
}

int check(std::FILE* f, summary& s) {
    char magic[sizeof vellum::trace::MAGIC];
    if (std::fread(magic, 1, sizeof magic, f) != sizeof magic ||
        std::memcmp(magic, vellum::trace::MAGIC, sizeof magic) != 0) {
        std::fprintf(stderr, "not a trace: bad magic\n");
        return 1;
    }
    // Holds one entry per allocation so far plus the unused entry 0, so its size is always
    // allocations + 1 and an id indexes it directly.
    std::vector<bool> live(1, false);  // by id; id 0 is never used
    record r;
    std::size_t got;
    // Reads single bytes, so that got tells a clean end (0) from a record cut short (1 up to one
    // less than the record size), which is tested after the loop.
    while ((got = std::fread(&r, 1, sizeof r, f)) == sizeof r) {
        const unsigned long index = s.records++;
        if (r.reserved != 0) {
            return fault(index, "reserved byte is not zero");
        }
        // With threads 0 and 1 seen, s.threads is 2: a record from thread 2 is accepted and
        // counted as new, while one from thread 3 is a fault.
        if (r.thread > s.threads) {
            return fault(index, "thread number skips ahead of the threads seen");
        }
        if (r.thread == s.threads) {
            ++s.threads;
        }
        if (r.op == ALLOCATE) {
            // Ids must run without gaps, since push_back below places the new entry at exactly
            // this id.
            if (r.id != s.allocations + 1) {
                return fault(index, "allocation id out of sequence");
            }
            ++s.allocations;
            live.push_back(true);
            ++s.live;
        } else if (r.op == RELEASE) {
            if (r.size != 0) {
                return fault(index, "release with a size");
            }
            // The range tests come first, so that live is never read outside its bounds. A second
            // release of the same id fails on the entry cleared below.
            if (r.id == 0 || r.id >= live.size() || !live[r.id]) {
                return fault(index, "release of an id that is not live");
            }
            live[r.id] = false;
            ++s.releases;
            --s.live;
        } else if (r.op == RUNTIME) {
            // In these records id is the runtime's number and size is a flag: 1 for diverted, 0
            // for left alone. They touch neither the allocation ids nor the live count.
            if (r.id >= MOST_RUNTIME_NUMBERS || r.size > 1) {
                return fault(index, "runtime record with a number or fate out of range");
            }
            ++(r.size == 1 ? s.runtimes_diverted : s.runtimes_left_alone);
        } else {
            return fault(index, "unknown operation");
        }
    }
    if (got != 0) {
        return fault(s.records, "partial record at the end");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vellum_trace_check TRACE [MIN_ALLOCATIONS]\n");
        return 2;
    }
    // Without the argument one allocation is required, so a trace holding only the magic fails.
    // Passing 0 accepts it.
    const unsigned long minimum = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1;
    std::FILE* f = std::fopen(argv[1], "rb");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    summary s;
    const int result = check(f, s);
    std::fclose(f);
    // The fault has already been printed, and the counts stop at the faulty record, so no summary
    // follows.
    if (result != 0) {
        return result;
    }
    std::printf("%lu records: %lu allocations, %lu releases, %u threads, %lu live at the end", s.records,
                s.allocations, s.releases, s.threads, s.live);
    if (s.runtimes_diverted + s.runtimes_left_alone != 0) {
        std::printf("; runtimes: %u diverted, %u left alone", s.runtimes_diverted, s.runtimes_left_alone);
    }
    std::printf("\n");
    // Tested after the summary is printed, so the actual counts are shown even when there are too
    // few.
    if (s.allocations < minimum) {
        std::fprintf(stderr, "fewer allocations than the %lu expected\n", minimum);
        return 1;
    }
    return 0;
}
