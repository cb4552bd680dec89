#include "tools/redirect/runtime_census.h"

#include <windows.h>

#include "tools/redirect/runtime_diversion.h"
#include "tools/redirect/runtime_slots.h"

namespace vellum::redirect {

namespace {

constexpr const char* RUNTIME_NAMES[RUNTIME_COUNT] = {"msvcrt.dll", "ucrtbase.dll"};

// A runtime that is loaded and not diverted had an entry that could not be
// moved, or the redirect was switched off.
constexpr const char* NOT_DIVERTED = "not diverted: VELLUM_REDIRECT=0, or an entry that cannot be moved";

// A diverted runtime keeps its originals callable through stubs; malloc is
// among the functions every runtime exports.
bool diverted(runtime_id runtime) { return originals[runtime][MALLOC] != nullptr; }

}  // namespace

unsigned runtime_census(runtime_census_entry* entries, unsigned capacity) {
    unsigned found = 0;
    for (int r = 0; r < RUNTIME_COUNT; ++r) {
        const auto runtime = static_cast<runtime_id>(r);
        if (GetModuleHandleW(runtime_module_name(runtime)) == nullptr) {
            continue;
        }
        if (found < capacity) {
            const bool on = diverted(runtime);
            entries[found] = {RUNTIME_NAMES[r], on, on ? nullptr : NOT_DIVERTED};
        }
        ++found;
    }
    return found;
}

}  // namespace vellum::redirect
