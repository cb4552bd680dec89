// A host built the way the other 32-bit Windows toolchain builds one: clang
// in its Microsoft mode (Microsoft C++ name decoration, no GCC name binding)
// linked by lld-link against VellumNew.lib. It uses no C runtime, so its
// entry point is its own; the exit code is the number of failed checks.
#include "VellumNew.h"

namespace {

constexpr unsigned int IMPOSSIBLE_SIZE = 0xFFFFFFF0u;
volatile unsigned int handler_calls = 0;

int counting_handler(unsigned int) {
    handler_calls = handler_calls + 1;
    return 0;
}

bool fill_and_check(void* block, unsigned int size, unsigned char byte) {
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(block);
    for (unsigned int i = 0; i < size; ++i) {
        bytes[i] = byte;
    }
    for (unsigned int i = 0; i < size; ++i) {
        if (bytes[i] != byte) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int host_entry() {
    int failures = 0;

    void* chunk = dlmalloc(300);
    failures += chunk == nullptr || !fill_and_check(chunk, 300, 0x6B);
    dlfree(chunk);

    VellumNewHandler initial = VellumSetNewHandler(counting_handler);
    failures += initial == nullptr;
    void* block = VellumNew(128);
    failures += block == nullptr || !fill_and_check(block, 128, 0x2C);
    VellumDelete(block);
    failures += VellumNew(IMPOSSIBLE_SIZE) != nullptr;
    failures += handler_calls != 1;
    failures += VellumSetNewHandler(initial) != counting_handler;
    return failures;
}
