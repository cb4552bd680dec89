// A MinGW C++ host of VellumNew.dll: the three C++ functions reach the DLL's
// decorated exports through the header's name binding and the MinGW import
// library, next to the two C functions.
#include <cstdio>
#include <cstring>

#include "../support/check.h"
#include "VellumNew.h"

namespace {

using vellum::test_support::check;
using vellum::test_support::failures;

constexpr unsigned int IMPOSSIBLE_SIZE = 0xFFFFFFF0u;
unsigned int handler_calls = 0;

int counting_handler(unsigned int) {
    ++handler_calls;
    return 0;
}

}  // namespace

int main() {
    VellumNewHandler initial = VellumSetNewHandler(counting_handler);
    check(initial != nullptr && initial(1) == 0, "the default handler gives up");

    void* block = VellumNew(256);
    check(block != nullptr, "VellumNew gives a block");
    if (block != nullptr) {
        std::memset(block, 0x42, 256);
    }
    VellumDelete(block);

    check(VellumNew(IMPOSSIBLE_SIZE) == nullptr, "VellumNew fails for an impossible size");
    check(handler_calls == 1, "the installed handler was asked once");
    check(VellumSetNewHandler(initial) == counting_handler, "VellumSetNewHandler returns the handler before");

    void* chunk = dlmalloc(1000);
    check(chunk != nullptr, "dlmalloc gives a block");
    if (chunk != nullptr) {
        std::memset(chunk, 0x17, 1000);
    }
    dlfree(chunk);

    if (failures != 0) {
        std::printf("%d checks failed\n", failures);
        return 1;
    }
    std::printf("C++ host: all checks passed\n");
    return 0;
}
