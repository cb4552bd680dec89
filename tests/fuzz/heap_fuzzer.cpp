// libFuzzer target: decodes its input into allocations, releases, writes and
// platform refusals against the simulated platform, on a fresh heap for each
// input. After every step the heap walk must be clean and the platform
// contract unbroken; a null must come with ENOMEM from a call during which a
// refusal fired; every block keeps its pattern until released. Any breach
// prints what broke and aborts, so that libFuzzer keeps the input.
//
// Input, one operation after another (a byte, then its operands):
//   op % 8 = 0, 1, 2  allocate 0 to 255 bytes (1 operand byte)
//            3        allocate up to 64 KiB, or from 0xFFF0 on a request of
//                     nearly 4 GiB that must fail (2 operand bytes)
//            4        allocate up to 1.2 MiB, mostly mapped chunks (2 operand bytes)
//            5        release the block chosen by the operand (1 byte)
//            6        overwrite the chosen block with a fresh pattern (1 byte)
//            7        refuse one platform call: kind, distance and reason; or,
//                     from kind byte 0xF0 on, take 64 KiB of the simulated
//                     space where the break may want to grow (2 bytes)
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "heap/heap_check.h"
#include "include/VellumNew.h"
#include "tests/fuzz/fuzz_patterns.h"
#include "tests/sim/sim_platform.h"
#include "tests/stress/block_pattern.h"

namespace vellum::reliability {
namespace {

constexpr std::size_t MAX_BLOCKS = 512;
constexpr std::uint64_t MAX_LIVE_BYTES = 48ull * sim::MiB;
constexpr std::uint32_t WINDOW_SIZE = 128 * sim::MiB;
constexpr std::uint32_t KIB = 1024;
constexpr unsigned FAULT_DISTANCES = 64;
constexpr std::uint32_t HUGE_CHOICE = 0xFFF0;
constexpr std::uint32_t HUGE_STEP = 8;
constexpr std::uint32_t OBSTACLE_CHOICE = 0xF0;
constexpr std::uint32_t OBSTACLE_SIZE = 64 * KIB;
constexpr std::uint32_t OBSTACLE_SPACING = 512 * KIB;

constexpr sim::call REFUSABLE[] = {
    sim::call::reserve, sim::call::commit,       sim::call::decommit,
    sim::call::release, sim::call::query_region, sim::call::map,
    sim::call::unmap,   sim::call::record_alloc, sim::call::record_free,
};
constexpr unsigned REFUSABLE_COUNT = sizeof REFUSABLE / sizeof REFUSABLE[0];

struct block {
    void* pointer;
    std::uint32_t size;
    std::uint32_t id;
};

class input_reader {
  public:
    input_reader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
    bool more() const { return p_ < end_; }
    std::uint32_t byte() { return p_ < end_ ? *p_++ : 0; }
    std::uint32_t half() { return byte() | (byte() << 8); }

  private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

unsigned injected_total() {
    unsigned sum = 0;
    for (sim::call k : REFUSABLE) {
        sum += sim::injected_failures(k);
    }
    return sum;
}

[[noreturn]] void breach(const char* what, unsigned step, unsigned long detail = 0) {
    std::fprintf(stderr, "heap fuzzer: step %u: %s (%lu)\n", step, what, detail);
    std::abort();
}

class session {
  public:
    void run(input_reader& in) {
        sim::config c;
        c.window_size = WINDOW_SIZE;
        sim::reset(c);
        sim::fresh_heap();
        blocks_.clear();
        live_bytes_ = 0;
        for (step_ = 0; in.more(); ++step_) {
            const std::uint32_t op = in.byte() % 8;
            if (op <= 2) {
                allocate(in.byte());
            } else if (op == 3) {
                const std::uint32_t v = in.half();
                allocate(v >= HUGE_CHOICE ? 0xFFFFFFFFu - (v - HUGE_CHOICE) * HUGE_STEP : v);
            } else if (op == 4) {
                const std::uint32_t v = in.half();
                allocate((v % 16) * 80 * KIB + (v >> 4) * 4);
            } else if (op == 5) {
                release(in.byte());
            } else if (op == 6) {
                rewrite(in.byte());
            } else {
                const std::uint32_t which = in.byte();
                const std::uint32_t how = in.byte();
                if (which >= OBSTACLE_CHOICE) {
                    place_obstacle(how);
                } else {
                    refuse(which, how);
                }
            }
            check();
        }
        for (sim::call k : REFUSABLE) {
            sim::stop_failing(k);
        }
        while (!blocks_.empty()) {
            release(static_cast<std::uint32_t>(blocks_.size() - 1));
            check();
        }
    }

  private:
    void allocate(std::uint32_t size) {
        // Larger than the whole simulated space: refused whatever happens.
        const bool cannot_fit = size > WINDOW_SIZE;
        if (!cannot_fit && (blocks_.size() >= MAX_BLOCKS || live_bytes_ + size > MAX_LIVE_BYTES)) {
            return;
        }
        const unsigned before = injected_total();
        errno = 0;
        void* p = dlmalloc(size);
        if (p == nullptr) {
            if (errno != ENOMEM) {
                breach("null without ENOMEM", step_, static_cast<unsigned long>(errno));
            }
            if (!cannot_fit && injected_total() == before) {
                breach("null although no refusal fired during the call", step_, size);
            }
            return;
        }
        if (cannot_fit) {
            breach("a request larger than the address space was served", step_, size);
        }
        if (reinterpret_cast<std::uintptr_t>(p) % 8 != 0) {
            breach("block not 8-aligned", step_,
                   static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p)));
        }
        const std::uint32_t id = ++next_id_;
        fuzz_fill_pattern(p, size, id);
        blocks_.push_back(block{p, size, id});
        live_bytes_ += size;
    }

    void verify(const block& b) const {
        const std::size_t bad = fuzz_check_pattern(b.pointer, b.size, b.id);
        if (bad != b.size) {
            report_damaged_block(stderr, "heap fuzzer", b.pointer, b.size, b.id, bad);
            breach("block damaged", step_, bad);
        }
    }

    void release(std::uint32_t choice) {
        if (blocks_.empty()) {
            return;
        }
        const std::size_t i = choice % blocks_.size();
        const block b = blocks_[i];
        verify(b);
        blocks_[i] = blocks_.back();
        blocks_.pop_back();
        live_bytes_ -= b.size;
        errno = 0;
        dlfree(b.pointer);
        if (errno != 0) {
            breach("dlfree set errno", step_, static_cast<unsigned long>(errno));
        }
    }

    void rewrite(std::uint32_t choice) {
        if (blocks_.empty()) {
            return;
        }
        block& b = blocks_[choice % blocks_.size()];
        verify(b);
        b.id = ++next_id_;
        fuzz_fill_pattern(b.pointer, b.size, b.id);
    }

    // Taken space that a later growth of the break runs into; refused by the
    // simulation where the range is not free.
    static void place_obstacle(std::uint32_t where) {
        const std::uint32_t offset = where * OBSTACLE_SPACING % (WINDOW_SIZE - OBSTACLE_SIZE);
        sim::take(sim::window_base() + offset, OBSTACLE_SIZE);
    }

    static void refuse(std::uint32_t which, std::uint32_t how) {
        const sim::call kind = REFUSABLE[which % REFUSABLE_COUNT];
        const sim::error why = (how & 0x80) != 0 ? sim::error::address_not_free : sim::error::other;
        sim::fail_next(kind, how % FAULT_DISTANCES, why);
    }

    void check() {
        pointers_.clear();
        for (const block& b : blocks_) {
            pointers_.push_back(b.pointer);
        }
        const heap_check_result w = check_heap(pointers_.data(), static_cast<int>(pointers_.size()), true);
        if (!w.ok) {
            std::fprintf(stderr, "heap fuzzer: walk: %s at 0x%lx\n", w.broken,
                         static_cast<unsigned long>(w.address));
            breach("heap walk failed", step_);
        }
        if (sim::misuse_count() != 0) {
            std::fprintf(stderr, "heap fuzzer: platform misuse: %s\n", sim::last_misuse());
            breach("platform contract broken", step_);
        }
    }

    std::vector<block> blocks_;
    std::vector<const void*> pointers_;
    std::uint64_t live_bytes_ = 0;
    std::uint32_t next_id_ = 0;
    unsigned step_ = 0;
};

}  // namespace
}  // namespace vellum::reliability

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static vellum::reliability::session s;
    vellum::reliability::input_reader in(data, size);
    s.run(in);
    return 0;
}
