// Replays an allocation trace (products/trace/trace_format.h) on one thread, in
// the order of the file; the thread field is not used. Releases of ids that
// are not live are skipped; blocks the trace leaves live are released after
// the timed part.
#pragma once

#include <cstdint>
#include <cstring>

#include "bench/harness/workload_support.h"
#include "products/trace/trace_format.h"

namespace bench {

// What the Windows redirect notes of the C runtimes it found: nothing to
// replay.
inline constexpr std::uint8_t RUNTIME_RECORD = static_cast<std::uint8_t>(vellum::trace::operation::runtime);

struct loaded_trace {
    const vellum::trace::record* records = nullptr;
    std::uint64_t count = 0;
    std::uint32_t highest_id = 0;
};

// Checks the magic and the record size; the records stay in scratch memory.
inline bool load_trace(const char* path, loaded_trace& out) {
    std::uint64_t bytes = 0;
    const auto* file = static_cast<const unsigned char*>(sys::read_file(path, bytes));
    if (file == nullptr || bytes < sizeof vellum::trace::MAGIC ||
        std::memcmp(file, vellum::trace::MAGIC, sizeof vellum::trace::MAGIC) != 0 ||
        (bytes - sizeof vellum::trace::MAGIC) % sizeof(vellum::trace::record) != 0) {
        return false;
    }
    out.records = reinterpret_cast<const vellum::trace::record*>(file + sizeof vellum::trace::MAGIC);
    out.count = (bytes - sizeof vellum::trace::MAGIC) / sizeof(vellum::trace::record);
    for (std::uint64_t i = 0; i < out.count; ++i) {
        if (out.records[i].op != RUNTIME_RECORD && out.records[i].id > out.highest_id) {
            out.highest_id = out.records[i].id;
        }
    }
    return true;
}

template <class Allocator>
outcome run_replay(const settings& chosen) {
    outcome result;
    loaded_trace loaded;
    if (chosen.trace_path == nullptr || !load_trace(chosen.trace_path, loaded)) {
        result.error = "bad-trace";
        return result;
    }
    const std::uint64_t slots = static_cast<std::uint64_t>(loaded.highest_id) + 1;
    auto* live = static_cast<void**>(sys::scratch(slots * sizeof(void*)));
    if (live == nullptr) {
        result.error = "no-scratch";
        return result;
    }
    begin_measuring<Allocator>(result);
    const std::uint64_t start = sys::now_ns();
    std::uint64_t operations = 0;
    for (std::uint64_t i = 0; i < loaded.count; ++i) {
        const vellum::trace::record& step = loaded.records[i];
        if (step.op == RUNTIME_RECORD) {
            continue;
        }
        void*& slot = live[step.id];
        if (step.op == static_cast<std::uint8_t>(vellum::trace::operation::allocate)) {
            if (slot != nullptr) {
                Allocator::release(slot);
                ++operations;
            }
            slot = Allocator::allocate(step.size);
            if (slot == nullptr) {
                result.error = "out-of-memory";
                return result;
            }
            touch(slot, step.size);
            ++operations;
        } else if (slot != nullptr) {
            Allocator::release(slot);
            slot = nullptr;
            ++operations;
        }
    }
    result.elapsed_ns = sys::now_ns() - start;
    result.operations = operations;
    for (std::uint64_t id = 0; id < slots; ++id) {
        if (live[id] != nullptr) {
            Allocator::release(live[id]);
        }
    }
    return result;
}

}  // namespace bench
