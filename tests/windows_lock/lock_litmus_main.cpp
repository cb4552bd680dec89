// The heap lock's litmus test under Wine, over the DLL's own objects: exact
// shared data and no overlap while the bias moves, with the barrier that
// the lock chose for this system. Exit status 0 when all holds.
//   lock_litmus [generations]
#include <cstdio>
#include <cstdlib>

#include "tests/lock/lock_litmus.h"

namespace {

constexpr std::uint32_t FEWEST_REVOCATIONS = 1000;

}  // namespace

int main(int argc, char** argv) {
    vellum::litmus::settings s;
    if (argc > 1) {
        s.generations = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    }
    vellum::platform::lock probe;
    vellum::platform::lock_create(probe);
    const bool biases = probe.books.holds_needed != 0;
    const bool page_barrier = probe.page_barrier;
    vellum::platform::lock_delete(probe);

    const vellum::litmus::outcome o = vellum::litmus::run_litmus(s);
    std::printf("litmus: %llu of %llu holds counted, %llu overlaps, %u grants, %u revocations, %s barrier\n",
                static_cast<unsigned long long>(o.counted), static_cast<unsigned long long>(o.holds),
                static_cast<unsigned long long>(o.overlaps), o.grants, o.revocations,
                page_barrier ? "page-protection" : "FlushProcessWriteBuffers");
    if (!biases) {
        std::puts("litmus: the lock does not bias on this system");
        return 1;
    }
    return o.exact() && o.revocations >= FEWEST_REVOCATIONS ? 0 : 1;
}
