/*
 * Holds the fixed list of runtime DLL names and finds a row by a counted name, narrow or wide,
 * ignoring ASCII case. Rows are handed out as pointers into the one table, which lets callers work
 * out a row's index. The order of the first rows is checked at compile time because other code
 * indexes the table by runtime_id.
 */
#include "products/redirect/runtime_table.h"

namespace vellum::redirect {

namespace {

// At most 63 characters, as the exported census holds them.
constexpr const char* DEBUG_RUNTIME = "debug runtime: its blocks carry headers that programs inspect";

template <typename C>
char lower(C c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
}

// name (count characters) equals expected, a lower-case name, in any case.
template <typename C>
bool same_name(const C* name, unsigned count, const char* expected) {
    for (unsigned i = 0; i < count; ++i) {
        // The test for the terminator stops the loop before it reads past a shorter expected name.
        if (expected[i] == '\0' || lower(name[i]) != expected[i]) {
            return false;
        }
    }
    // Rejects a name that is only a prefix: "msvcrt" matches six characters of "msvcrt.dll", but
    // expected[6] is '.', not the end.
    return expected[count] == '\0';
}

// A row's position is also the number the trace records for it, so inserting or reordering rows
// changes those numbers.
constexpr known_runtime TABLE[] = {
    {"msvcrt.dll", MSVCRT, nullptr},
    {"ucrtbase.dll", UCRTBASE, nullptr},
    {"msvcr70.dll", MSVCR70, nullptr},
    {"msvcr71.dll", MSVCR71, nullptr},
    {"msvcr80.dll", MSVCR80, nullptr},
    {"msvcr90.dll", MSVCR90, nullptr},
    {"msvcr100.dll", MSVCR100, nullptr},
    {"msvcr110.dll", MSVCR110, nullptr},
    {"msvcr120.dll", MSVCR120, nullptr},
    {"msvcrtd.dll", LEFT_ALONE, DEBUG_RUNTIME},
    {"msvcr70d.dll", LEFT_ALONE, DEBUG_RUNTIME},
    {"msvcr71d.dll", LEFT_ALONE, DEBUG_RUNTIME},
    {"msvcr80d.dll", LEFT_ALONE, DEBUG_RUNTIME},
    {"msvcr90d.dll", LEFT_ALONE, DEBUG_RUNTIME},
    {"msvcr100d.dll", LEFT_ALONE, DEBUG_RUNTIME},
    {"msvcr110d.dll", LEFT_ALONE, DEBUG_RUNTIME},
    {"msvcr120d.dll", LEFT_ALONE, DEBUG_RUNTIME},
    {"ucrtbased.dll", LEFT_ALONE, DEBUG_RUNTIME},
};

constexpr bool diverted_in_runtime_order() {
    for (int r = 0; r < RUNTIME_COUNT; ++r) {
        // With the msvcr70.dll and msvcr71.dll rows swapped, row 2 would hold 3 and the build
        // would stop.
        if (TABLE[r].runtime != r) {
            return false;
        }
    }
    return true;
}
static_assert(diverted_in_runtime_order(), "the diverted runtimes come first, in runtime_id order");

}  // namespace

const known_runtime* const KNOWN_RUNTIMES = TABLE;
const int KNOWN_RUNTIME_COUNT = sizeof TABLE / sizeof TABLE[0];

namespace {

template <typename C>
const known_runtime* find(const C* name, unsigned count) {
    for (int i = 0; i < KNOWN_RUNTIME_COUNT; ++i) {
        if (same_name(name, count, KNOWN_RUNTIMES[i].module_name)) {
            return &KNOWN_RUNTIMES[i];
        }
    }
    return nullptr;
}

}  // namespace

// Direct indexing relies on the order asserted above; RUNTIME_COUNT is not a valid argument.
const char* runtime_module_name(runtime_id runtime) { return KNOWN_RUNTIMES[runtime].module_name; }

const known_runtime* find_known_runtime(const char* name, unsigned count) { return find(name, count); }

const known_runtime* find_known_runtime(const wchar_t* name, unsigned count) { return find(name, count); }

bool is_universal_runtime_set(const char* name, unsigned count) {
    constexpr char PREFIX[] = "api-ms-win-crt-";
    constexpr unsigned PREFIX_LENGTH = sizeof PREFIX - 1;
    // The length test comes first so that same_name never reads beyond count characters. It is
    // strict, so the bare 15-character prefix is not a match.
    return count > PREFIX_LENGTH && same_name(name, PREFIX_LENGTH, PREFIX);
}

}  // namespace vellum::redirect
