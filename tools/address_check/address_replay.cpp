// Replays an allocation trace, then a seeded mix of small, medium and mapped
// sizes, through dlmalloc/dlfree (or malloc/free, built with USE_MALLOC, for
// the preload library) and prints every block's place: the region (the break
// or the mappings) and its offset from the region's first block. Two builds
// whose printouts match hand out the same blocks in the same order; the
// offsets hide only a shift of every mapping by a library image of another
// size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "products/trace/trace_format.h"

extern "C" void* dlmalloc(unsigned int size);
extern "C" void dlfree(void* pointer);

namespace {

#if defined(USE_MALLOC)
void* allocate(unsigned size) { return std::malloc(size); }
void release(void* block) { std::free(block); }
#else
void* allocate(unsigned size) { return dlmalloc(size); }
void release(void* block) { dlfree(block); }
#endif

// Mappings lie below the libraries, high in the address space; the break
// space lies low.
constexpr std::uintptr_t MAPPING_AREA = 0x60000000u;
constexpr std::uint32_t MIX_SLOTS = 2048;
constexpr int MIX_STEPS = 400000;

std::uintptr_t first_in_region[2];

void note(void* block) {
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    const int region = address >= MAPPING_AREA ? 1 : 0;
    if (first_in_region[region] == 0) {
        first_in_region[region] = address;
    }
    std::printf("%d %ld\n", region, static_cast<long>(address - first_in_region[region]));
}

bool replay_trace(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    std::fclose(file);
    if (bytes.size() < sizeof vellum::trace::MAGIC) {
        return false;
    }
    const auto* records =
        reinterpret_cast<const vellum::trace::record*>(bytes.data() + sizeof vellum::trace::MAGIC);
    const std::size_t count = (bytes.size() - sizeof vellum::trace::MAGIC) / sizeof(vellum::trace::record);
    std::vector<void*> live;
    for (std::size_t i = 0; i < count; ++i) {
        if (records[i].id >= live.size()) {
            live.resize(records[i].id + 1u, nullptr);
        }
        void*& slot = live[records[i].id];
        if (records[i].op == static_cast<std::uint8_t>(vellum::trace::operation::allocate)) {
            if (slot != nullptr) {
                release(slot);
            }
            slot = allocate(records[i].size);
            note(slot);
        } else if (slot != nullptr) {
            release(slot);
            slot = nullptr;
        }
    }
    for (void* block : live) {
        release(block);
    }
    return true;
}

// 70 % up to 256 bytes, 25 % up to 8 KiB, 5 % up to 1 MiB: mappings and
// trims come in too.
void replay_mix() {
    std::uint32_t x = 12345;
    std::vector<void*> slots(MIX_SLOTS, nullptr);
    for (int i = 0; i < MIX_STEPS; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const std::uint32_t pick = (x >> 11) % 100;
        const std::uint32_t range = pick < 70 ? 256 : pick < 95 ? 8192 : 1u << 20;
        void*& slot = slots[x % MIX_SLOTS];
        release(slot);
        slot = allocate(1 + (x >> 3) % range);
        note(slot);
    }
    for (void* block : slots) {
        release(block);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || !replay_trace(argv[1])) {
        std::fputs("usage: address_replay TRACE (a file from vellum_trace_gen)\n", stderr);
        return 2;
    }
    replay_mix();
    return 0;
}
