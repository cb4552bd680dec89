#include "tests/entry/malloc_probe.h"

extern "C" void* __real_malloc(std::size_t size);
extern "C" void __real_free(void* pointer);

namespace vellum::test {

malloc_probe probe;

void arm_probe(unsigned refusals) {
    probe = malloc_probe{};
    probe.refusals_left = refusals;
    probe.armed = true;
}

void disarm_probe() { probe.armed = false; }

}  // namespace vellum::test

using vellum::test::probe;

extern "C" void* __wrap_malloc(std::size_t size) {
    if (!probe.armed) {
        return __real_malloc(size);
    }
    if (probe.malloc_calls != 0 && size != probe.last_size) {
        probe.sizes_differ = true;
    }
    ++probe.malloc_calls;
    probe.last_size = size;
    void* result = nullptr;
    if (probe.refusals_left == 0) {
        result = __real_malloc(size);
    } else if (probe.refusals_left != vellum::test::REFUSE_ALWAYS) {
        --probe.refusals_left;
    }
    probe.last_result = result;
    return result;
}

extern "C" void __wrap_free(void* pointer) {
    if (probe.armed) {
        ++probe.free_calls;
        probe.last_freed = pointer;
    }
    __real_free(pointer);
}
