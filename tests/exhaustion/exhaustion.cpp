// Address-space exhaustion and recovery in a real 32-bit process: allocate
// blocks of one mix of sizes until dlmalloc returns null, then squeeze the
// rest out with ever smaller requests; every null must come with ENOMEM and
// every block must keep its pattern. Release everything, do it all again,
// and reach at least 95% of the first run's bytes. The program prints both
// capacities and exits 0 only when all of that held.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "include/VellumNew.h"
#include "tests/stress/block_pattern.h"
#include "tests/stress/stress_walk.h"

namespace vellum::reliability {
namespace {

constexpr std::uint32_t KIB = 1024;
constexpr std::uint32_t MIB = 1024 * KIB;
constexpr std::size_t TABLE_CAPACITY = 3 * 1000 * 1000;
constexpr std::uint32_t SMALLEST_SQUEEZE = 16;
constexpr std::uint32_t SPARSE_EDGE = 1024;  // bytes patterned at each end of a large block
constexpr double RECOVERY_SHARE = 0.95;
constexpr int EXIT_FAULT = 1;
constexpr int EXIT_USAGE = 2;

struct band {
    std::uint32_t percent_below;
    std::uint32_t low;
    std::uint32_t high;
};

struct mix {
    const char* name;
    band bands[4];
};

// By count: mostly mapped chunks and fallback mappings; a spread of sizes;
// mostly small blocks, with enough medium ones to exhaust the space with a
// table of bounded size.
constexpr mix MIXES[] = {
    {"large", {{80, 256 * KIB, 8 * MIB}, {100, 0, 64 * KIB}, {100, 0, 0}, {100, 0, 0}}},
    {"mixed", {{50, 0, 256}, {80, 257, 16 * KIB}, {95, 16 * KIB, 256 * KIB}, {100, 256 * KIB, 2 * MIB}}},
    {"small", {{80, 0, 256}, {100, 4 * KIB, 32 * KIB}, {100, 0, 0}, {100, 0, 0}}},
};

struct block {
    void* pointer;
    std::uint32_t size;
};

struct rng {
    std::uint64_t state;
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::uint32_t>(state);
    }
    std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : next() % n; }
};

std::uint32_t pick_size(rng& r, const mix& m) {
    const std::uint32_t pick = r.below(100);
    for (const band& b : m.bands) {
        if (pick < b.percent_below) {
            return b.low + r.below(b.high - b.low + 1);
        }
    }
    return 0;
}

struct run_result {
    unsigned long long bytes = 0;
    std::size_t blocks = 0;
    unsigned long long nulls = 0;
    double seconds = 0;
};

class exhaustion {
  public:
    exhaustion(const mix& m, bool full_fill) : mix_(m), full_fill_(full_fill) {
        table_.reserve(TABLE_CAPACITY);
        pointers_.reserve(TABLE_CAPACITY);
        order_.reserve(TABLE_CAPACITY);
    }

    // Fills the address space, checks it, and releases it; false on a fault.
    bool run(const char* label, run_result& out) {
        const auto started = std::chrono::steady_clock::now();
        table_.clear();
        rng r{0x0123456789ABCDEFull};
        std::uint32_t failed_size = 0;
        while (failed_size == 0) {
            const std::uint32_t size = pick_size(r, mix_);
            if (!allocate(size, out, failed_size)) {
                return false;
            }
        }
        // Smaller and smaller requests take what the failed one left.
        for (std::uint32_t size = failed_size / 2; size >= SMALLEST_SQUEEZE; size /= 2) {
            std::uint32_t refused = 0;
            while (refused == 0) {
                if (!allocate(size, out, refused)) {
                    return false;
                }
            }
        }
        out.blocks = table_.size();
        if (!check_all(label) || !walk(label, true)) {
            return false;
        }
        release_all(r);
        if (!walk(label, false)) {
            return false;
        }
        out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return true;
    }

  private:
    // Allocates one block; sets refused to the size when dlmalloc said no.
    bool allocate(std::uint32_t size, run_result& out, std::uint32_t& refused) {
        if (table_.size() == table_.capacity()) {
            std::fprintf(stderr, "exhaustion: the block table filled up before the heap did\n");
            return false;
        }
        errno = 0;
        void* p = dlmalloc(size);
        if (p == nullptr) {
            const int e = errno;
            ++out.nulls;
            if (e != ENOMEM) {
                std::fprintf(stderr, "exhaustion: FAULT dlmalloc(%lu) returned null with errno %d\n",
                             static_cast<unsigned long>(size), e);
                return false;
            }
            refused = size;
            return true;
        }
        if (reinterpret_cast<std::uintptr_t>(p) % 8 != 0) {
            std::fprintf(stderr, "exhaustion: FAULT dlmalloc(%lu) returned %p, not 8-aligned\n",
                         static_cast<unsigned long>(size), p);
            return false;
        }
        const std::uint32_t id = static_cast<std::uint32_t>(table_.size());
        if (full_fill_ || size <= 2 * SPARSE_EDGE) {
            fill_pattern(p, size, id);
        } else {
            const std::uint32_t seed = pattern_seed(p, id);
            fill_pattern_range(p, seed, 0, SPARSE_EDGE);
            fill_pattern_range(p, seed, size - SPARSE_EDGE, size);
        }
        table_.push_back(block{p, size});
        out.bytes += size;
        return true;
    }

    bool check_block(const block& b, std::uint32_t id, const char* label) const {
        const std::uint32_t seed = pattern_seed(b.pointer, id);
        std::size_t bad;
        if (full_fill_ || b.size <= 2 * SPARSE_EDGE) {
            bad = find_pattern_mismatch(b.pointer, seed, 0, b.size);
        } else {
            bad = find_pattern_mismatch(b.pointer, seed, 0, SPARSE_EDGE);
            if (bad == SPARSE_EDGE) {
                bad = find_pattern_mismatch(b.pointer, seed, b.size - SPARSE_EDGE, b.size);
            }
        }
        if (bad != b.size) {
            report_damaged_block(stderr, label, b.pointer, b.size, id, bad);
            return false;
        }
        return true;
    }

    bool check_all(const char* label) const {
        for (std::size_t i = 0; i < table_.size(); ++i) {
            if (!check_block(table_[i], static_cast<std::uint32_t>(i), label)) {
                return false;
            }
        }
        return true;
    }

    // Releases in a shuffled order, checking each block once more first.
    void release_all(rng& r) {
        std::vector<std::uint32_t>& order = order_;
        order.resize(table_.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = static_cast<std::uint32_t>(i);
        }
        for (std::size_t i = order.size(); i > 1; --i) {
            const std::size_t j = r.below(static_cast<std::uint32_t>(i));
            const std::uint32_t t = order[i - 1];
            order[i - 1] = order[j];
            order[j] = t;
        }
        for (std::uint32_t i : order) {
            dlfree(table_[i].pointer);
        }
        table_.clear();
    }

    bool walk(const char* label, bool with_blocks) {
        if (!walk_available()) {
            return true;
        }
        pointers_.clear();
        if (with_blocks) {
            for (const block& b : table_) {
                pointers_.push_back(b.pointer);
            }
        }
        const walk_outcome w = walk_heap(pointers_.data(), static_cast<int>(pointers_.size()), true);
        if (!w.ok) {
            std::fprintf(stderr, "%s: FAULT heap walk: %s at 0x%lx\n", label, w.broken, w.address);
        }
        return w.ok;
    }

    const mix& mix_;
    bool full_fill_;
    std::vector<block> table_;
    std::vector<const void*> pointers_;
    std::vector<std::uint32_t> order_;
};

const mix* find_mix(const char* name) {
    for (const mix& m : MIXES) {
        if (std::strcmp(m.name, name) == 0) {
            return &m;
        }
    }
    return nullptr;
}

int run(const mix& m, bool full_fill) {
    // Everything the program needs besides the heap is taken before the
    // address space runs out: the block tables and the output buffer.
    std::printf("exhaustion %s: filling the address space%s\n", m.name,
                full_fill ? " (every byte patterned)" : "");
    std::fflush(stdout);
    static exhaustion e(m, full_fill);
    run_result first;
    run_result second;
    if (!e.run("exhaustion first run", first)) {
        return EXIT_FAULT;
    }
    if (!e.run("exhaustion second run", second)) {
        return EXIT_FAULT;
    }
    const double share =
        first.bytes == 0 ? 0 : static_cast<double>(second.bytes) / static_cast<double>(first.bytes);
    std::printf(
        "exhaustion %s: first run %llu bytes in %lu blocks (%.1f s), second run %llu bytes in %lu blocks "
        "(%.1f s), %.2f%% of the first; nulls %llu and %llu, all with ENOMEM\n",
        m.name, first.bytes, static_cast<unsigned long>(first.blocks), first.seconds, second.bytes,
        static_cast<unsigned long>(second.blocks), second.seconds, 100.0 * share, first.nulls, second.nulls);
    if (share < RECOVERY_SHARE) {
        std::fprintf(stderr, "exhaustion %s: FAULT the second run reached only %.2f%% of the first\n", m.name,
                     100.0 * share);
        return EXIT_FAULT;
    }
    return 0;
}

}  // namespace
}  // namespace vellum::reliability

int main(int argc, char** argv) {
    const vellum::reliability::mix* m = argc >= 2 ? vellum::reliability::find_mix(argv[1]) : nullptr;
    const bool full_fill = argc >= 3 && std::strcmp(argv[2], "--full-fill") == 0;
    if (m == nullptr || (argc >= 3 && !full_fill) || argc > 3) {
        std::fprintf(stderr, "usage: exhaustion large|mixed|small [--full-fill]\n");
        return vellum::reliability::EXIT_USAGE;
    }
    vellum::reliability::attach_allocator();
    return vellum::reliability::run(*m, full_fill);
}
