/*
 * Looks up each table row's module among the loaded ones, has it diverted or leaves it alone, and
 * passes the outcome to both the census and the trace. Diverting and switching off share the same
 * walk and differ only in the action run for each module.
 */
#include "products/redirect/runtime_discovery.h"

#include "products/redirect/runtime_diversion.h"
#include "products/redirect/runtime_findings.h"
#include "products/trace/trace_recorder.h"

namespace vellum::redirect {

namespace {

constexpr const char* ENTRIES_NOT_MOVABLE = "its heap functions' entries cannot be moved";
constexpr const char* SWITCHED_OFF = "VELLUM_REDIRECT=0";

void record(const known_runtime& runtime, bool diverted, const char* reason) {
    note_runtime_found(runtime.module_name, diverted, reason);
    // The trace gets the row's index, so runtime must refer to an element of KNOWN_RUNTIMES
    // itself: the msvcr71.dll row gives 3, while a copy would give a meaningless number.
    preload::trace::note_runtime(static_cast<std::uint32_t>(&runtime - KNOWN_RUNTIMES), diverted);
}

template <typename Action>
void for_each_loaded(Action action) {
    for (int i = 0; i < KNOWN_RUNTIME_COUNT; ++i) {
        if (HMODULE module = GetModuleHandleA(KNOWN_RUNTIMES[i].module_name)) {
            action(KNOWN_RUNTIMES[i], module);
        }
    }
}

}  // namespace

void runtime_found(const known_runtime& runtime, HMODULE module) {
    if (runtime.runtime == LEFT_ALONE) {
        record(runtime, false, runtime.reason);
        return;
    }
    const bool diverted = divert_runtime(static_cast<runtime_id>(runtime.runtime), module);
    // The reason is passed in either case; the census drops it when diverted is true.
    record(runtime, diverted, ENTRIES_NOT_MOVABLE);
}

void find_loaded_runtimes() { for_each_loaded(runtime_found); }

void record_loaded_runtimes_switched_off() {
    for_each_loaded([](const known_runtime& runtime, HMODULE) { record(runtime, false, SWITCHED_OFF); });
}

}  // namespace vellum::redirect
