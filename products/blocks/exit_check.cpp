#include "products/blocks/exit_check.h"

#include <cstring>

#include "entry/heap_lock.h"
#include "heap/heap_check.h"
#include "products/blocks/process_output.h"

namespace vellum::preload {

namespace {

constexpr int HEX_DIGITS = 8;

void put(const char* text) { write_standard_error(text, std::strlen(text)); }

void put_hex(word value) {
    char digits[HEX_DIGITS + 1];
    for (int i = HEX_DIGITS - 1; i >= 0; --i) {
        digits[i] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    }
    digits[HEX_DIGITS] = '\0';
    put(digits);
}

}  // namespace

void check_heap_at_exit() {
    platform::lock_enter(heap_lock);
    const heap_check_result result = check_heap(nullptr, 0, false);
    platform::lock_leave(heap_lock);
    // A check that passes stays silent: programs and test suites compare
    // their children's standard error with what they expect.
    if (result.ok) {
        return;
    }
    put("VellumNew: heap check failed: ");
    put(result.broken != nullptr ? result.broken : "(unnamed)");
    put(" at 0x");
    put_hex(result.address);
    put("\n");
    end_process_now(HEAP_BROKEN_EXIT_CODE);
}

}  // namespace vellum::preload
