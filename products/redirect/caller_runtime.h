// Which runtime a module allocates through, read from its import table: the
// answer of vellum_redirect_active for the module that asks.
#pragma once

namespace vellum::redirect {

// True when the module holding address imports at least one C runtime DLL
// and every one it imports is diverted (the universal runtime's API sets,
// api-ms-win-crt-*, count as ucrtbase.dll). A module with a runtime linked
// into it imports none, and its heap is its own.
bool module_on_diverted_runtime(const void* address);

}  // namespace vellum::redirect
