// The C runtime DLLs the redirect knows by name: those it diverts, one for
// each runtime_id, and those it leaves alone on purpose, with the reason.
#pragma once

#include "products/redirect/runtime_slots.h"

namespace vellum::redirect {

inline constexpr int LEFT_ALONE = -1;

struct known_runtime {
    const char* module_name;  // lower case, as the loader knows it
    int runtime;              // a runtime_id, or LEFT_ALONE
    const char* reason;       // why it is left alone; null when it is diverted
};

// The diverted runtimes first, in runtime_id order.
extern const known_runtime* const KNOWN_RUNTIMES;
extern const int KNOWN_RUNTIME_COUNT;

const char* runtime_module_name(runtime_id runtime);

// The entry whose name equals name (count characters, any case), or null.
const known_runtime* find_known_runtime(const char* name, unsigned count);
const known_runtime* find_known_runtime(const wchar_t* name, unsigned count);

// The API sets of the universal runtime (api-ms-win-crt-*), which the loader
// forwards to ucrtbase.dll.
bool is_universal_runtime_set(const char* name, unsigned count);

}  // namespace vellum::redirect
