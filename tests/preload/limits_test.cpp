// Every allocation function at and around the limits of its arguments: sizes
// 0 and 1, the largest object (PTRDIFF_MAX) and just beyond it, sizes a few
// bytes short of SIZE_MAX whose padding would wrap, and alignments from 1 to
// 2^28 and between powers of two. Each call either gives an aligned block
// that holds the size and leaves errno alone, or refuses with the error that
// the C library gives; the heap walk passes after every one.
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/preload/preload_support.h"

namespace vellum::preload::test {
namespace {

constexpr std::size_t LARGEST = PTRDIFF_MAX;
constexpr std::size_t LARGEST_POWER_OF_TWO = std::size_t{1} << 31;
// The value errno holds before each call; a successful call must leave it.
constexpr int ERRNO_BEFORE = 4242;

std::vector<std::size_t> sizes() {
    std::vector<std::size_t> list = {0, 1, 1000, LARGEST - 1, LARGEST, LARGEST + 1, LARGEST + 2};
    for (const std::size_t k :
         {0, 1, 2, 3, 4, 7, 8, 15, 16, 19, 20, 31, 32, 33, 47, 48, 63, 64, 4095, 4096}) {
        list.push_back(SIZE_MAX - k);
    }
    return list;
}

std::vector<std::size_t> alignments() {
    std::vector<std::size_t> list = {0,
                                     3,
                                     6,
                                     12,
                                     24,
                                     48,
                                     100,
                                     1000,
                                     4097,
                                     65537,
                                     (std::size_t{1} << 20) + 8,
                                     LARGEST_POWER_OF_TWO,
                                     LARGEST_POWER_OF_TWO + 1,
                                     SIZE_MAX};
    for (int shift = 0; shift <= 28; ++shift) {
        list.push_back(std::size_t{1} << shift);
    }
    return list;
}

enum class fn {
    malloc_fn,
    calloc_count,
    calloc_size,
    realloc_null,
    realloc_block,
    reallocarray_block,
    memalign_fn,
    posix_memalign_fn,
    aligned_alloc_fn,
    valloc_fn,
    pvalloc_fn,
};

const char* name_of(fn f) {
    static const char* const names[] = {
        "malloc",   "calloc_count",   "calloc_size",   "realloc_null", "realloc_block", "reallocarray_block",
        "memalign", "posix_memalign", "aligned_alloc", "valloc",       "pvalloc"};
    return names[static_cast<int>(f)];
}

bool takes_alignment(fn f) {
    return f == fn::memalign_fn || f == fn::posix_memalign_fn || f == fn::aligned_alloc_fn;
}

bool resizes(fn f) { return f == fn::realloc_block || f == fn::reallocarray_block; }

std::size_t page() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

bool power_of_two(std::size_t x) { return x != 0 && (x & (x - 1)) == 0; }

// What a call is expected to do.
enum class outcome {
    block,            // an aligned block of at least the size
    block_or_enomem,  // as large as the address space: a block if there is room
    released,         // a resize to 0: the block is gone and the result null
    enomem,
    einval,
};

// The rules of the C library's functions, as a program relies on them.
outcome expected(fn f, std::size_t alignment, std::size_t size) {
    if (f == fn::memalign_fn && alignment > LARGEST_POWER_OF_TWO) {
        return outcome::einval;
    }
    if (f == fn::aligned_alloc_fn && !power_of_two(alignment)) {
        return outcome::einval;
    }
    if (f == fn::posix_memalign_fn && (!power_of_two(alignment) || alignment % sizeof(void*) != 0)) {
        return outcome::einval;
    }
    if (resizes(f) && size == 0) {
        return outcome::released;
    }
    // pvalloc asks for whole pages, which must not pass the limit either.
    std::size_t asked = size;
    if (f == fn::pvalloc_fn) {
        asked = size > SIZE_MAX - (page() - 1) ? SIZE_MAX : (size + page() - 1) / page() * page();
    }
    if (asked > LARGEST) {
        return outcome::enomem;
    }
    // An alignment of 2^31 alone needs half the address space.
    if (asked > LARGEST - page() * 2 || alignment >= LARGEST_POWER_OF_TWO) {
        return outcome::block_or_enomem;
    }
    return outcome::block;
}

std::size_t alignment_required(fn f, std::size_t alignment) {
    std::size_t a = alignof(max_align_t);
    if (f == fn::valloc_fn || f == fn::pvalloc_fn) {
        a = page();
    } else if (takes_alignment(f)) {
        std::size_t p = 1;
        while (p < alignment && p != 0) {
            p <<= 1;
        }
        a = p > a ? p : a;
    }
    return a;
}

// Through volatile pointers, so that the compiler neither folds the calls
// nor warns about the sizes it sees.
void* (*volatile malloc_ptr)(std::size_t) = malloc;
void* (*volatile calloc_ptr)(std::size_t, std::size_t) = calloc;
void* (*volatile realloc_ptr)(void*, std::size_t) = realloc;
void* (*volatile reallocarray_ptr)(void*, std::size_t, std::size_t) = reallocarray;
void* (*volatile memalign_ptr)(std::size_t, std::size_t) = memalign;
int (*volatile posix_memalign_ptr)(void**, std::size_t, std::size_t) = posix_memalign;
void* (*volatile aligned_alloc_ptr)(std::size_t, std::size_t) = aligned_alloc;
void* (*volatile valloc_ptr)(std::size_t) = valloc;
void* (*volatile pvalloc_ptr)(std::size_t) = pvalloc;

struct result {
    void* block;
    int returned;  // posix_memalign's result
    int errno_after;
};

result call(fn f, std::size_t alignment, std::size_t size, void* old) {
    result r{nullptr, 0, 0};
    void* sentinel = &r;
    errno = ERRNO_BEFORE;
    switch (f) {
        case fn::malloc_fn:
            r.block = malloc_ptr(size);
            break;
        case fn::calloc_count:
            r.block = calloc_ptr(size, 1);
            break;
        case fn::calloc_size:
            r.block = calloc_ptr(1, size);
            break;
        case fn::realloc_null:
            r.block = realloc_ptr(nullptr, size);
            break;
        case fn::realloc_block:
            r.block = realloc_ptr(old, size);
            break;
        case fn::reallocarray_block:
            r.block = reallocarray_ptr(old, 1, size);
            break;
        case fn::memalign_fn:
            r.block = memalign_ptr(alignment, size);
            break;
        case fn::posix_memalign_fn:
            r.block = sentinel;
            r.returned = posix_memalign_ptr(&r.block, alignment, size);
            if (r.returned != 0) {
                // On failure the result must be left as it was.
                r.returned = r.block == sentinel ? r.returned : -1;
                r.block = nullptr;
            }
            break;
        case fn::aligned_alloc_fn:
            r.block = aligned_alloc_ptr(alignment, size);
            break;
        case fn::valloc_fn:
            r.block = valloc_ptr(size);
            break;
        case fn::pvalloc_fn:
            r.block = pvalloc_ptr(size);
            break;
    }
    r.errno_after = errno;
    return r;
}

// The error that a refusal reports: posix_memalign returns it and leaves
// errno alone, the others set errno.
::testing::AssertionResult refused_with(fn f, const result& r, int error) {
    if (r.block != nullptr) {
        return ::testing::AssertionFailure() << "a block where " << error << " was expected";
    }
    if (f == fn::posix_memalign_fn) {
        if (r.returned != error || r.errno_after != ERRNO_BEFORE) {
            return ::testing::AssertionFailure() << "returned " << r.returned << ", errno " << r.errno_after;
        }
        return ::testing::AssertionSuccess();
    }
    if (r.errno_after != error) {
        return ::testing::AssertionFailure() << "errno " << r.errno_after << " instead of " << error;
    }
    return ::testing::AssertionSuccess();
}

// A block that holds size bytes at the alignment asked for, its first and
// last byte writable, with errno as the call found it.
::testing::AssertionResult good_block(fn f, std::size_t alignment, std::size_t size, const result& r) {
    if (r.errno_after != ERRNO_BEFORE) {
        return ::testing::AssertionFailure() << "errno changed to " << r.errno_after;
    }
    const std::size_t a = alignment_required(f, alignment);
    if (address(r.block) % a != 0) {
        return ::testing::AssertionFailure() << r.block << " is not " << a << "-aligned";
    }
    const std::size_t usable = malloc_usable_size(r.block);
    if (usable < size || usable > LARGEST) {
        return ::testing::AssertionFailure() << "usable size " << usable << " for " << size;
    }
    auto* bytes = static_cast<unsigned char*>(r.block);
    bytes[0] = 1;
    bytes[usable - 1] = 2;
    return ::testing::AssertionSuccess();
}

constexpr std::size_t OLD_SIZE = 100;
constexpr unsigned OLD_SEED = 5;

class Limits : public ::testing::TestWithParam<fn> {};

TEST_P(Limits, EachCallGivesAGoodBlockOrTheLibraryError) {
    const fn f = GetParam();
    const std::vector<std::size_t> alignment_list =
        takes_alignment(f) ? alignments() : std::vector<std::size_t>{0};
    for (const std::size_t alignment : alignment_list) {
        for (const std::size_t size : sizes()) {
            SCOPED_TRACE(::testing::Message()
                         << name_of(f) << " alignment " << alignment << " size " << size);
            void* old = nullptr;
            if (resizes(f)) {
                old = malloc(OLD_SIZE);
                ASSERT_NE(old, nullptr);
                fill(old, OLD_SIZE, OLD_SEED);
            }
            const result r = call(f, alignment, size, old);
            const outcome want = expected(f, alignment, size);
            std::vector<void*> live;
            if (want == outcome::released) {
                EXPECT_EQ(r.block, nullptr);
                EXPECT_EQ(r.errno_after, ERRNO_BEFORE);
            } else if (want == outcome::einval) {
                EXPECT_TRUE(refused_with(f, r, EINVAL));
            } else if (want == outcome::enomem || (want == outcome::block_or_enomem && r.block == nullptr)) {
                EXPECT_TRUE(refused_with(f, r, ENOMEM));
            } else {
                ASSERT_NE(r.block, nullptr) << "errno " << r.errno_after;
                if (old != nullptr) {
                    EXPECT_TRUE(holds_pattern(r.block, size < OLD_SIZE ? size : OLD_SIZE, OLD_SEED));
                }
                EXPECT_TRUE(good_block(f, alignment, size, r));
                live.push_back(r.block);
            }
            // A resize that failed leaves the old block as it was.
            if (old != nullptr && r.block == nullptr && want != outcome::released) {
                EXPECT_TRUE(holds_pattern(old, OLD_SIZE, OLD_SEED));
                live.push_back(old);
            }
            EXPECT_TRUE(heap_consistent(live));
            for (void* p : live) {
                errno = ERRNO_BEFORE;
                free(p);
                EXPECT_EQ(errno, ERRNO_BEFORE) << "free";
            }
            ASSERT_TRUE(heap_consistent());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFunction, Limits,
                         ::testing::Values(fn::malloc_fn, fn::calloc_count, fn::calloc_size, fn::realloc_null,
                                           fn::realloc_block, fn::reallocarray_block, fn::memalign_fn,
                                           fn::posix_memalign_fn, fn::aligned_alloc_fn, fn::valloc_fn,
                                           fn::pvalloc_fn),
                         [](const ::testing::TestParamInfo<fn>& info) {
                             return std::string(name_of(info.param));
                         });

}  // namespace
}  // namespace vellum::preload::test
