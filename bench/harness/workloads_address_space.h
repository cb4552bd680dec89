// The address-space workloads: how much of a 32-bit address space a
// program gets back after releasing its blocks.
//
//   ceiling         fills the space with a common mix until the first
//                   refused request, releases a random half, probes the
//                   largest block, refills until refusal, releases all and
//                   probes again.
//   document-cycle  ten turns of building a data set of a few hundred MiB
//                   (small blocks and mid-size blocks on alternate turns),
//                   releasing it all and probing the largest block.
//   document-near   the same turns at three quarters of what a first fill
//                   of the ceiling's mix reached in the same process.
//
// A refused request is an answer; a block whose stamps changed is an error.
// Sizes are reported in bytes as extra fields of the result line, with an
// address-space snapshot (result_fields::add_snapshot) at every phase. The
// quick mode caps the fills instead of filling the whole space.
#pragma once

#include <cstdint>
#include <cstdio>

#include "bench/harness/block_table.h"
#include "bench/harness/largest_block.h"
#include "bench/harness/result_fields.h"
#include "bench/harness/workload_support.h"

namespace bench {

inline constexpr std::uint32_t KIB = 1024;
inline constexpr std::uint32_t MIB = 1024 * KIB;
inline constexpr std::uint64_t NO_CAP = ~std::uint64_t{0};
inline constexpr std::uint64_t CEILING_CAP_QUICK = 32ull * MIB;
inline constexpr std::uint32_t CEILING_BLOCK_MAX = 16 * MIB;
// The ceiling's mix averages about 50 KiB a block: a million slots hold
// far more than a 4 GiB space.
inline constexpr std::uint32_t CEILING_SLOTS = 1u << 20;
inline constexpr unsigned DOCUMENT_TURNS = 10;
inline constexpr std::uint64_t DOCUMENT_BYTES_FULL = 300ull * MIB;
inline constexpr std::uint64_t DOCUMENT_BYTES_QUICK = 8ull * MIB;
inline constexpr std::uint32_t NEAR_SHARE_PERCENT = 75;
// Below the small document mix's mean size (544 bytes), so that its table
// never runs short; the slack covers tiny data sets.
inline constexpr std::uint32_t DOCUMENT_SLOT_BYTES = 512;
inline constexpr std::uint32_t DOCUMENT_SLOT_SLACK = 4096;

// 70% 16–256 bytes, 25% up to 4 KiB, 4.5% up to 256 KiB, 0.5% buffers of
// 1–16 MiB.
inline std::uint32_t ceiling_size(xorshift& random) {
    const std::uint32_t pick = random.below(1000);
    if (pick < 700) {
        return random.between(16, 256);
    }
    if (pick < 950) {
        return random.between(257, 4 * KIB);
    }
    if (pick < 995) {
        return random.between(4 * KIB + 1, 256 * KIB);
    }
    return random.between(MIB, CEILING_BLOCK_MAX);
}

// The document turns alternate between many small blocks and mid-size ones.
inline std::uint32_t document_small_size(xorshift& random) { return random.between(64, KIB); }
inline std::uint32_t document_mid_size(xorshift& random) { return random.between(KIB + 1, 64 * KIB); }

// What the phases of one run share.
struct address_space_run {
    explicit address_space_run(const settings& chosen)
        : random(chosen.seed), own(chosen.own), fields(line_fields()) {
        fields.clear();
    }

    // The result line's fields outlive the run that writes them.
    static result_fields& line_fields() {
        static result_fields kept;
        return kept;
    }

    xorshift random;
    bool own;
    result_fields& fields;
    probe_state* probe = static_cast<probe_state*>(sys::shared_scratch(sizeof(probe_state)));
    std::uint64_t operations = 0;
    const char* error = nullptr;

    // The largest block as key (and key_crashed=1 when a request killed a
    // copy of the process: a peer's answer, VellumNew's failure).
    template <class Allocator>
    void probe_into(const char* prefix, const char* key) {
        const largest_block found = probe_largest<Allocator>(*probe);
        fields.add(prefix, key, found.bytes);
        if (found.crashed) {
            char crashed[48];
            std::snprintf(crashed, sizeof crashed, "%s_crashed", key);
            fields.add(prefix, crashed, 1);
            if (own) {
                error = "crashed-in-probe";
            }
        }
    }
};

// Fills table; records prefix+fill_live and whether the fill ended on a
// refusal. False (with the run's error set) when the table ran out.
template <class Allocator>
bool fill_to_refusal(address_space_run& run, block_table& table, std::uint32_t (*draw)(xorshift&),
                     std::uint64_t limit, const char* prefix, const char* key) {
    const block_table::fill_end end = table.fill<Allocator>(draw, run.random, limit);
    if (end == block_table::fill_end::table_full) {
        run.error = "table-full";
        return false;
    }
    run.fields.add(prefix, key, table.live_bytes());
    char refused[48];
    std::snprintf(refused, sizeof refused, "%s_refused", key);
    run.fields.add(prefix, refused, end == block_table::fill_end::refused ? 1 : 0);
    return true;
}

template <class Allocator>
bool release_all_checked(address_space_run& run, block_table& table) {
    if (!table.release_all<Allocator>()) {
        run.error = "corrupted-block";
        return false;
    }
    return true;
}

inline outcome finish(address_space_run& run, outcome& result, std::uint64_t start_ns) {
    result.elapsed_ns = sys::now_ns() - start_ns;
    result.operations = run.operations;
    result.error = run.error;
    result.fields = run.fields.text();
    return result;
}

template <class Allocator>
outcome run_ceiling(const settings& chosen) {
    address_space_run run(chosen);
    outcome result;
    block_table table(CEILING_SLOTS);
    if (!table.ready() || run.probe == nullptr) {
        result.error = "no-scratch";
        return result;
    }
    const std::uint64_t cap = chosen.quick ? CEILING_CAP_QUICK : NO_CAP;
    begin_measuring<Allocator>(result);
    const std::uint64_t start = sys::now_ns();
    run.fields.add_snapshot("start");
    if (!fill_to_refusal<Allocator>(run, table, ceiling_size, cap, "", "fill_live")) {
        return finish(run, result, start);
    }
    run.fields.add_snapshot("full");
    std::uint64_t freed = 0;
    if (!table.release_half<Allocator>(run.random, freed)) {
        run.error = "corrupted-block";
        return finish(run, result, start);
    }
    run.fields.add("half_freed", freed);
    run.fields.add_snapshot("half");
    run.probe_into<Allocator>("", "half_largest");
    // The quick mode's refill stops where the fill did.
    const std::uint64_t before_refill = table.live_bytes();
    const std::uint64_t refill_cap = chosen.quick ? before_refill + freed : NO_CAP;
    if (!fill_to_refusal<Allocator>(run, table, ceiling_size, refill_cap, "", "refill_live")) {
        return finish(run, result, start);
    }
    run.fields.add("refill", table.live_bytes() - before_refill);
    run.fields.add_snapshot("refilled");
    if (!release_all_checked<Allocator>(run, table)) {
        return finish(run, result, start);
    }
    run.fields.add_snapshot("freed");
    run.probe_into<Allocator>("", "all_largest");
    run.operations = table.operations();
    return finish(run, result, start);
}

// Slots enough for the turns' data sets of target bytes.
inline std::uint32_t document_slots(std::uint64_t target) {
    return static_cast<std::uint32_t>(target / DOCUMENT_SLOT_BYTES + DOCUMENT_SLOT_SLACK);
}

// Ten turns of building a data set of target bytes in table and releasing
// it all: turnN_live (what was built; less when a request was refused),
// turnN_live_refused, a snapshot once it is all released, turnN_largest.
template <class Allocator>
bool document_turns(address_space_run& run, block_table& table, std::uint64_t target) {
    for (unsigned turn = 1; turn <= DOCUMENT_TURNS; ++turn) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "turn%u_", turn);
        const auto draw = turn % 2 == 1 ? document_small_size : document_mid_size;
        if (!fill_to_refusal<Allocator>(run, table, draw, target, prefix, "live") ||
            !release_all_checked<Allocator>(run, table)) {
            return false;
        }
        std::snprintf(prefix, sizeof prefix, "turn%u", turn);
        run.fields.add_snapshot(prefix);
        std::snprintf(prefix, sizeof prefix, "turn%u_", turn);
        run.probe_into<Allocator>(prefix, "largest");
    }
    return true;
}

template <class Allocator>
outcome run_document_cycle(const settings& chosen) {
    address_space_run run(chosen);
    outcome result;
    if (run.probe == nullptr) {
        result.error = "no-scratch";
        return result;
    }
    const std::uint64_t target = chosen.quick ? DOCUMENT_BYTES_QUICK : DOCUMENT_BYTES_FULL;
    block_table table(document_slots(target));
    if (!table.ready()) {
        result.error = "no-scratch";
        return result;
    }
    begin_measuring<Allocator>(result);
    const std::uint64_t start = sys::now_ns();
    run.fields.add_snapshot("start");
    run.fields.add("target", target);
    document_turns<Allocator>(run, table, target);
    run.operations = table.operations();
    return finish(run, result, start);
}

// One table serves the first fill and the turns, taken before the fill:
// an allocator that keeps what it was given leaves no room for a table
// afterwards. It is sized for the largest data set a 32-bit space allows.
template <class Allocator>
outcome run_document_near(const settings& chosen) {
    address_space_run run(chosen);
    outcome result;
    const std::uint64_t cap = chosen.quick ? CEILING_CAP_QUICK : NO_CAP;
    // A capped fill passes its cap by at most one block.
    const std::uint64_t most_filled = chosen.quick ? cap + CEILING_BLOCK_MAX : REQUEST_LIMIT;
    const std::uint64_t largest_target = most_filled / 100 * NEAR_SHARE_PERCENT;
    block_table table(document_slots(largest_target));
    if (!table.ready() || run.probe == nullptr) {
        result.error = "no-scratch";
        return result;
    }
    begin_measuring<Allocator>(result);
    const std::uint64_t start = sys::now_ns();
    run.fields.add_snapshot("start");
    if (!fill_to_refusal<Allocator>(run, table, ceiling_size, cap, "", "fill_live")) {
        return finish(run, result, start);
    }
    const std::uint64_t reached = table.live_bytes();
    run.fields.add_snapshot("full");
    if (!release_all_checked<Allocator>(run, table)) {
        return finish(run, result, start);
    }
    run.fields.add_snapshot("freed");
    const std::uint64_t target = reached / 100 * NEAR_SHARE_PERCENT;
    run.fields.add("target", target);
    document_turns<Allocator>(run, table, target);
    run.operations = table.operations();
    return finish(run, result, start);
}

}  // namespace bench
