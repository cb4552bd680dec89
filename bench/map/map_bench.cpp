// How long VELLUM_MAP takes to draw the address space of a busy process:
// the preload library's functions linked in, 100,000 blocks in use (a third
// of a larger set released again, so that the break is fragmented) and 500
// mappings, 250 of them the heap's large blocks and 250 the program's own.
// Each draw writes the whole SVG to the file given.
//   vellum_map_bench OUTPUT.svg [DRAWS]
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "products/preload/map_output.h"

namespace {

constexpr int BLOCKS_IN_USE = 100000;
constexpr int BLOCKS_RELEASED = BLOCKS_IN_USE / 2;
constexpr int LARGE_BLOCKS = 250;
constexpr int OWN_MAPPINGS = 250;
constexpr std::size_t LARGE_SIZE = 300 * 1024;  // past the mapping threshold
constexpr std::size_t OWN_MAPPING_SIZE = 64 * 1024;
constexpr int DEFAULT_DRAWS = 20;

// The program's own mappings, each with an unmapped page after it so that
// the system lists every one apart.
bool map_own_ranges() {
    for (int i = 0; i < OWN_MAPPINGS; ++i) {
        void* p = mmap(nullptr, OWN_MAPPING_SIZE + 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        if (p == MAP_FAILED) {
            return false;
        }
        munmap(static_cast<char*>(p) + OWN_MAPPING_SIZE, 4096);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vellum_map_bench OUTPUT.svg [DRAWS]\n");
        return 2;
    }
    const int draws = argc > 2 ? std::atoi(argv[2]) : DEFAULT_DRAWS;
    setenv("VELLUM_MAP", argv[1], 1);
    std::mt19937 random(1);
    std::uniform_int_distribution<std::size_t> small_size(8, 512);
    static void* blocks[BLOCKS_IN_USE + BLOCKS_RELEASED];
    for (void*& block : blocks) {
        block = std::malloc(small_size(random));
    }
    std::vector<int> order(BLOCKS_IN_USE + BLOCKS_RELEASED);
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<int>(i);
    }
    std::shuffle(order.begin(), order.end(), random);
    for (int i = 0; i < BLOCKS_RELEASED; ++i) {
        std::free(blocks[order[static_cast<std::size_t>(i)]]);
    }
    static void* large[LARGE_BLOCKS];
    for (void*& block : large) {
        block = std::malloc(LARGE_SIZE);
    }
    if (!map_own_ranges() || large[LARGE_BLOCKS - 1] == nullptr) {
        std::fprintf(stderr, "cannot set the process up\n");
        return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < draws; ++i) {
        const auto start = std::chrono::steady_clock::now();
        vellum::preload::map_at_exit_if_asked();
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf(
        "map of %d blocks in use and %d mappings: %d draws, fastest %.2f ms, median %.2f ms, slowest %.2f "
        "ms\n",
        BLOCKS_IN_USE, LARGE_BLOCKS + OWN_MAPPINGS, draws, times.front(), times[times.size() / 2],
        times.back());
    return 0;
}
