// vellum_trace_gen: writes a synthetic allocation trace in the format of
// products/trace/trace_format.h, for the replay workload when no recorded trace
// is at hand.
//
//   vellum_trace_gen OUTPUT [RECORDS] [SEED]
//
// The trace imitates a program that works in phases: the number of live
// blocks rises towards a phase's target and falls back; most releases take
// one of the latest blocks (short-lived temporaries), the rest a random live
// block; one allocation in twenty is a resize, recorded as the allocation of
// a bigger block followed by the release of the old one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/harness/random.h"
#include "products/trace/trace_format.h"

namespace {

constexpr std::uint64_t DEFAULT_RECORDS = 2'000'000;
constexpr std::uint32_t PHASE_STEPS = 50'000;
constexpr std::uint32_t PHASE_LIVE_MAX = 40'000;
constexpr std::uint32_t RECENT_WINDOW = 16;
constexpr std::uint32_t RECENT_PERCENT = 70;
constexpr std::uint32_t RESIZE_PERCENT = 5;
constexpr std::uint32_t RESIZE_LIMIT = 1u << 20;

// Program-like sizes: mostly small objects, some buffers, a few big arrays.
std::uint32_t program_size(bench::xorshift& random) {
    const std::uint32_t pick = random.below(1000);
    if (pick < 700) {
        return random.between(8, 64);
    }
    if (pick < 900) {
        return random.between(65, 512);
    }
    if (pick < 985) {
        return random.between(513, 16384);
    }
    if (pick < 998) {
        return random.between(16385, 262144);
    }
    return random.between(262145, 2u << 20);
}

struct live_block {
    std::uint32_t id;
    std::uint32_t size;
};

class generator {
  public:
    generator(std::FILE* out, std::uint32_t seed) : out_(out), random_(seed) {}

    bool run(std::uint64_t records) {
        if (std::fwrite(vellum::trace::MAGIC, sizeof vellum::trace::MAGIC, 1, out_) != 1) {
            return false;
        }
        std::uint32_t target = 0;
        while (written_ < records) {
            if (written_ % PHASE_STEPS == 0) {
                target = random_.between(PHASE_LIVE_MAX / 20, PHASE_LIVE_MAX);
            }
            const bool grow = live_.size() < target ? random_.below(100) < 60 : random_.below(100) < 40;
            if (grow || live_.empty()) {
                allocate(program_size(random_));
            } else {
                release_one();
            }
        }
        return std::fflush(out_) == 0;
    }

  private:
    void emit(std::uint32_t id, std::uint32_t size, vellum::trace::operation op) {
        const vellum::trace::record record{id, size, 0, static_cast<std::uint8_t>(op), 0};
        std::fwrite(&record, sizeof record, 1, out_);
        ++written_;
    }

    void allocate(std::uint32_t size) {
        if (!live_.empty() && random_.below(100) < RESIZE_PERCENT) {
            resize();
            return;
        }
        live_.push_back({next_id_, size});
        emit(next_id_++, size, vellum::trace::operation::allocate);
    }

    // A block grows: a new, bigger block takes its place.
    void resize() {
        const std::uint32_t index = random_.below(static_cast<std::uint32_t>(live_.size()));
        const live_block old = live_[index];
        const std::uint32_t bigger = old.size * 2 > RESIZE_LIMIT ? old.size : old.size * 2;
        live_[index] = {next_id_, bigger};
        emit(next_id_++, bigger, vellum::trace::operation::allocate);
        emit(old.id, 0, vellum::trace::operation::release);
    }

    void release_one() {
        const auto count = static_cast<std::uint32_t>(live_.size());
        std::uint32_t index;
        if (random_.below(100) < RECENT_PERCENT) {
            const std::uint32_t window = count < RECENT_WINDOW ? count : RECENT_WINDOW;
            index = count - 1 - random_.below(window);
        } else {
            index = random_.below(count);
        }
        emit(live_[index].id, 0, vellum::trace::operation::release);
        live_[index] = live_.back();
        live_.pop_back();
    }

    std::FILE* out_;
    bench::xorshift random_;
    std::vector<live_block> live_;
    std::uint32_t next_id_ = 1;
    std::uint64_t written_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: vellum_trace_gen OUTPUT [RECORDS] [SEED]\n", stderr);
        return 2;
    }
    const std::uint64_t records = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : DEFAULT_RECORDS;
    const auto seed = static_cast<std::uint32_t>(argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    generator trace(out, seed);
    const bool ok = trace.run(records);
    return std::fclose(out) == 0 && ok ? 0 : 1;
}
