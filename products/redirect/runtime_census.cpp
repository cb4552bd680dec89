// The census is a fixed array filled in the order runtimes are found, and
// never allocates: the report at exit reads it while the heap is closing.
#include "products/redirect/runtime_census.h"

#include "products/redirect/runtime_findings.h"
#include "products/text/same_text.h"

namespace vellum::redirect {

namespace {

// More runtimes than the redirect knows by name, so that none is dropped.
constexpr unsigned MOST_RUNTIMES = 32;

runtime_census_entry entries_found[MOST_RUNTIMES];
unsigned entries_published;

unsigned published() { return __atomic_load_n(&entries_published, __ATOMIC_ACQUIRE); }

const runtime_census_entry* entry_named(const char* module_name) {
    const unsigned count = published();
    for (unsigned i = 0; i < count; ++i) {
        if (text::same_text(entries_found[i].module_name, module_name)) {
            return &entries_found[i];
        }
    }
    return nullptr;
}

}  // namespace

void note_runtime_found(const char* module_name, bool diverted, const char* reason) {
    const unsigned count = published();
    if (count == MOST_RUNTIMES || entry_named(module_name) != nullptr) {
        return;
    }
    entries_found[count] = {module_name, diverted, diverted ? nullptr : reason};
    __atomic_store_n(&entries_published, count + 1, __ATOMIC_RELEASE);
}

bool runtime_found_diverted(const char* module_name) {
    const runtime_census_entry* entry = entry_named(module_name);
    return entry != nullptr && entry->diverted;
}

unsigned runtime_census(runtime_census_entry* entries, unsigned capacity) {
    const unsigned count = published();
    for (unsigned i = 0; i < count && i < capacity; ++i) {
        entries[i] = entries_found[i];
    }
    return count;
}

}  // namespace vellum::redirect
