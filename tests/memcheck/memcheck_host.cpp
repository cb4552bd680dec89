// A small host of the valgrind-marked heap that misuses it in one chosen way,
// for memcheck to catch: reading a block after its release, writing past a
// block's end into the next chunk's header, writing into a block's own
// header, releasing a block twice, losing a block, or (the control case)
// nothing wrong at all. Each misuse sits in a function of its own, so that
// memcheck's report names it.
#include <cstdio>
#include <cstring>

#include "include/VellumNew.h"

namespace {

// 24 bytes make a 32-byte chunk: 28 usable bytes, then the next chunk's
// size word, 4 bytes past the end of the block.
constexpr unsigned SMALL_REQUEST = 24;
constexpr unsigned NEXT_HEADER_OFFSET = 28;
constexpr unsigned LOST_REQUEST = 100;

void* volatile keep;  // stops the compiler from dropping stores into blocks

[[gnu::noinline]] int read_after_release() {
    unsigned char* p = static_cast<unsigned char*>(dlmalloc(32));
    std::memset(p, 7, 32);
    dlfree(p);
    return static_cast<volatile unsigned char*>(p)[0];
}

[[gnu::noinline]] int write_past_the_end() {
    unsigned char* p = static_cast<unsigned char*>(dlmalloc(SMALL_REQUEST));
    void* q = dlmalloc(SMALL_REQUEST);
    static_cast<volatile unsigned char*>(p)[NEXT_HEADER_OFFSET] = 0xEE;
    dlfree(q);
    dlfree(p);
    return 0;
}

[[gnu::noinline]] int write_before_the_start() {
    unsigned char* p = static_cast<unsigned char*>(dlmalloc(SMALL_REQUEST));
    static_cast<volatile unsigned char*>(p)[-4] = 0xEE;
    dlfree(p);
    return 0;
}

[[gnu::noinline]] int release_twice() {
    void* p = dlmalloc(SMALL_REQUEST);
    dlfree(p);
    dlfree(p);
    return 0;
}

[[gnu::noinline]] int lose_a_block() {
    keep = dlmalloc(LOST_REQUEST);
    std::memset(keep, 1, LOST_REQUEST);
    keep = nullptr;
    return 0;
}

// Blocks of many sizes, written whole, read back and released: no report.
[[gnu::noinline]] int use_correctly() {
    constexpr int COUNT = 64;
    void* blocks[COUNT];
    unsigned sum = 0;
    for (int i = 0; i < COUNT; ++i) {
        const unsigned size = static_cast<unsigned>(i * i * 97 % 70000);
        blocks[i] = dlmalloc(size);
        std::memset(blocks[i], i, size);
        sum += size != 0 ? static_cast<unsigned char*>(blocks[i])[size - 1] : 0;
    }
    for (int i = 0; i < COUNT; i += 2) {
        dlfree(blocks[i]);
    }
    for (int i = 1; i < COUNT; i += 2) {
        dlfree(blocks[i]);
    }
    return sum == 0 ? 1 : 0;
}

struct misuse {
    const char* name;
    int (*run)();
};

constexpr misuse MISUSES[] = {
    {"use_after_free", read_after_release},
    {"overflow_into_next_header", write_past_the_end},
    {"write_into_own_header", write_before_the_start},
    {"double_free", release_twice},
    {"leak", lose_a_block},
    {"clean", use_correctly},
};

}  // namespace

int main(int argc, char** argv) {
    for (const misuse& m : MISUSES) {
        if (argc == 2 && std::strcmp(argv[1], m.name) == 0) {
            return m.run();
        }
    }
    std::fprintf(stderr,
                 "usage: memcheck_host use_after_free|overflow_into_next_header|"
                 "write_into_own_header|double_free|leak|clean\n");
    return 2;
}
