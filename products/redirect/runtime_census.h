// The C runtimes of the process, as the redirect found them: each one it
// diverted and each one it left alone, with the reason.
#pragma once

namespace vellum::redirect {

struct runtime_census_entry {
    const char* module_name;  // "msvcr100.dll", as the loader knows it
    bool diverted;
    const char* reason;  // why it is left alone; nullptr when diverted
};

// Writes up to capacity entries, one per runtime loaded in the process, in
// the order they were found; returns how many there are.
unsigned runtime_census(runtime_census_entry* entries, unsigned capacity);

}  // namespace vellum::redirect
