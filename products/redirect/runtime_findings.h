// How the census learns of a runtime: once, when the redirect finds it loaded
// (at its start, or from the loader's notification), and decides its fate.
#pragma once

namespace vellum::redirect {

// Records a runtime found; a name already recorded is not recorded again.
// module_name and reason live as long as the process. Callers are serialised
// (process attach and the loader's notifications); the census may be read
// from any thread meanwhile.
void note_runtime_found(const char* module_name, bool diverted, const char* reason);

// True when module_name was found and diverted.
bool runtime_found_diverted(const char* module_name);

}  // namespace vellum::redirect
