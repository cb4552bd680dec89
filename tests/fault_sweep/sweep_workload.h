// A fixed, seeded workload of allocations and releases over the simulated
// platform that can refuse exactly one platform call on its way, and checks
// after every step what must hold whatever was refused: the heap walk is
// clean, no platform misuse happened, a null came with ENOMEM from the call
// during which the refusal fired and the same request then succeeds, and the
// blocks handed out keep their patterns.
#pragma once

#include <cstdint>
#include <string>

#include "tests/sim/sim_platform.h"

namespace vellum::reliability {

// How the simulated space is laid out before the workload starts.
enum class sweep_layout : int {
    open,             // an empty window, address space taken below it
    obstacles,        // ranges taken at intervals, so the break must search and jump
    low_space_free,   // the run below the window reported free, as Wine does
    no_break,         // every reservation refused: all break space comes from fallback mappings
    coarse,           // 8 KiB pages and a 1 MiB granularity
    misaligned_maps,  // every mapping placed 4 bytes past an 8-byte boundary
};

inline constexpr unsigned NO_FAULT = ~0u;

struct sweep_fault {
    sim::call kind;
    sim::error why;       // what a refused reservation reports
    unsigned call_index;  // the call of that kind to refuse, counted from 0; NO_FAULT for none
};

struct sweep_outcome {
    bool ok = true;
    std::string failure;  // the first problem found
    bool fired = false;   // the refusal happened
    int fired_at_step = -1;
    bool allocation_refused = false;       // a dlmalloc returned null because of it
    unsigned calls[sim::CALL_KINDS] = {};  // calls of each kind the run made
    unsigned steps = 0;
};

// Runs the whole workload once on a fresh simulation and a fresh heap.
sweep_outcome run_sweep_workload(sweep_layout layout, const sweep_fault& fault);

// A description of the step being run, for a crash report.
const char* current_sweep_step();

const char* call_name(sim::call kind);
const char* layout_name(sweep_layout layout);

}  // namespace vellum::reliability
