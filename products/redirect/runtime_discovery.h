// What the redirect does with each C runtime DLL it finds in the process: a
// runtime of the table that it diverts is diverted; one it leaves alone is
// only recorded, with the reason. Either way the census and the trace say so.
#pragma once

#include <windows.h>

#include "products/redirect/runtime_table.h"

namespace vellum::redirect {

// Decides the fate of runtime, loaded at module. Runs once per runtime;
// callers are serialised (process attach and the loader's notifications).
void runtime_found(const known_runtime& runtime, HMODULE module);

// Every runtime of the table that the process has loaded, in table order.
void find_loaded_runtimes();

// When the redirect is switched off: the loaded runtimes are recorded as left
// alone, for that reason, and none is diverted.
void record_loaded_runtimes_switched_off();

}  // namespace vellum::redirect
