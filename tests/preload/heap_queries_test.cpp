// The C library's heap queries answered by the heap: mallinfo2 and
// mallinfo against the statistics record, malloc_trim giving memory back,
// malloc_info's XML, mallopt's fixed tunables, and the call books counted
// across threads.
#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <sys/mman.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "include/VellumNewStatistics.h"
#include "products/preload/heap_report.h"
#include "tests/preload/preload_support.h"

namespace vellum::preload::test {
namespace {

constexpr std::size_t MAPPED = 1 << 20;  // above the mapping threshold
constexpr std::size_t MiB = 1 << 20;

VellumNewStatistics statistics_now() {
    VellumNewStatistics s{};
    s.size = sizeof s;
    EXPECT_EQ(vellum_malloc_statistics(&s), 0);
    EXPECT_EQ(s.size, sizeof s);
    return s;
}

// What a block takes from the heap, as the books count it.
std::size_t block_bytes(void* p) {
    const chunk* c = chunk_of(p);
    return (c->size_word & IS_MAPPED) ? size_of(c) + c->prior_size : size_of(c);
}

// Resident bytes of the whole process, read without allocating: an
// allocation here could drain the fast lists and trim by itself.
std::size_t resident_bytes() {
    char text[128] = {};
    const int fd = open("/proc/self/statm", O_RDONLY);
    EXPECT_GE(fd, 0);
    const ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    EXPECT_GT(length, 0);
    unsigned long size = 0;
    unsigned long resident = 0;
    EXPECT_EQ(sscanf(text, "%lu %lu", &size, &resident), 2);
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

TEST(heap_queries, the_record_is_laid_out_alike_everywhere) {
    EXPECT_EQ(sizeof(VellumNewStatistics), 104u);
    EXPECT_EQ(offsetof(VellumNewStatistics, lock_acquisitions), 72u);
    EXPECT_EQ(offsetof(VellumNewStatistics, lock_waits), 80u);
    // The address-space figures came later, after every older field.
    EXPECT_EQ(offsetof(VellumNewStatistics, address_space_free_bytes), 88u);
    EXPECT_EQ(offsetof(VellumNewStatistics, address_space_free_ranges), 100u);
    EXPECT_EQ(statistics_now().size, sizeof(VellumNewStatistics));
    EXPECT_EQ(vellum_malloc_statistics(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

// A record of the first layout, as a program built before the address-space
// figures passes it (its size not set to the whole record's), is filled to
// its end and not a byte further.
TEST(heap_queries, a_record_of_the_first_layout_is_not_overrun) {
    for (const std::uint32_t size_given : {0u, 88u, 0xCCCCCCCCu}) {
        unsigned char room[sizeof(VellumNewStatistics) + 16];
        std::memset(room, 0xA5, sizeof room);
        std::memcpy(room, &size_given, sizeof size_given);
        ASSERT_EQ(vellum_malloc_statistics(reinterpret_cast<VellumNewStatistics*>(room)), 0);
        VellumNewStatistics first{};
        std::memcpy(&first, room, VELLUMNEW_STATISTICS_FIRST_SIZE);
        EXPECT_EQ(first.size, VELLUMNEW_STATISTICS_FIRST_SIZE);
        EXPECT_GT(first.lock_acquisitions, 0u);
        for (std::size_t i = VELLUMNEW_STATISTICS_FIRST_SIZE; i < sizeof room; ++i) {
            ASSERT_EQ(room[i], 0xA5) << "byte " << i << " written, size given " << size_given;
        }
    }
}

// The largest free range the record names can be reserved whole, and once
// it is held the next record's largest range is smaller and the free bytes
// fewer by its size.
TEST(heap_queries, the_record_tells_the_address_space) {
    const VellumNewStatistics s = statistics_now();
    EXPECT_GT(s.address_space_free_ranges, 0u);
    EXPECT_GE(s.address_space_largest_free_bytes, 64u * 1024);
    EXPECT_LE(s.address_space_largest_free_bytes, s.address_space_free_bytes);
    void* base = reinterpret_cast<void*>(static_cast<std::uintptr_t>(s.address_space_largest_free_base));
    void* got = mmap(base, s.address_space_largest_free_bytes, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(got, base);
    const VellumNewStatistics held = statistics_now();
    EXPECT_LT(held.address_space_largest_free_bytes, s.address_space_largest_free_bytes);
    EXPECT_EQ(held.address_space_free_bytes + s.address_space_largest_free_bytes, s.address_space_free_bytes);
    munmap(got, s.address_space_largest_free_bytes);
}

TEST(heap_queries, mallinfo2_matches_the_record) {
    void* keep = malloc(MAPPED);
    const struct mallinfo2 m = mallinfo2();
    const VellumNewStatistics s = statistics_now();
    EXPECT_EQ(m.arena, s.break_bytes);
    EXPECT_EQ(m.ordblks + m.smblks, s.free_chunks);
    EXPECT_EQ(m.smblks, s.fast_chunks);
    EXPECT_EQ(m.fsmblks, s.fast_bytes);
    EXPECT_EQ(m.hblks, s.mapped_chunks);
    EXPECT_EQ(m.hblkhd, s.mapped_bytes);
    EXPECT_EQ(m.fordblks, s.free_bytes);
    EXPECT_EQ(m.keepcost, s.top_bytes);
    EXPECT_EQ(m.usmblks, 0u);
    // In use by mallinfo's reckoning holds the blocks and the heap's own gaps.
    EXPECT_EQ(m.uordblks + m.hblkhd, s.in_use_bytes + s.overhead_bytes);
    // A few words at the start of each stretch of break space and behind
    // each top chunk left behind.
    EXPECT_LT(s.overhead_bytes, 64u * 1024);
    EXPECT_GE(s.committed_bytes, s.break_bytes + s.mapped_bytes);
    EXPECT_GE(s.reserved_bytes, s.committed_bytes);
    EXPECT_GE(s.largest_free_chunk, s.top_bytes);
    EXPECT_GE(s.in_use_peak_bytes, s.in_use_bytes);
    free(keep);
}

TEST(heap_queries, mallinfo2_moves_with_blocks_of_each_kind) {
    const struct mallinfo2 before = mallinfo2();
    const VellumNewStatistics books_before = statistics_now();

    void* mapped = malloc(MAPPED);
    ASSERT_TRUE(is_mapped(mapped));
    const struct mallinfo2 with_mapped = mallinfo2();
    EXPECT_EQ(with_mapped.hblks, before.hblks + 1);
    EXPECT_EQ(with_mapped.hblkhd, before.hblkhd + block_bytes(mapped));
    EXPECT_EQ(statistics_now().in_use_bytes, books_before.in_use_bytes + block_bytes(mapped));
    free(mapped);
    const struct mallinfo2 after_mapped = mallinfo2();
    EXPECT_EQ(after_mapped.hblks, before.hblks);
    EXPECT_EQ(after_mapped.hblkhd, before.hblkhd);

    void* big = malloc(100000);
    ASSERT_FALSE(is_mapped(big));
    const struct mallinfo2 with_big = mallinfo2();
    EXPECT_GE(with_big.uordblks, before.uordblks + block_bytes(big));
    EXPECT_EQ(statistics_now().in_use_bytes, books_before.in_use_bytes + block_bytes(big));
    free(big);
    EXPECT_LT(mallinfo2().uordblks, with_big.uordblks);

    // Small blocks wait on the fast lists once released.
    constexpr int SMALL = 50;
    void* small[SMALL];
    for (void*& p : small) {
        p = malloc(24);
    }
    const struct mallinfo2 with_small = mallinfo2();
    for (void* p : small) {
        free(p);
    }
    const struct mallinfo2 released = mallinfo2();
    EXPECT_EQ(released.smblks, with_small.smblks + SMALL);
    EXPECT_EQ(released.fsmblks, with_small.fsmblks + SMALL * block_bytes(small[0]));
    EXPECT_EQ(released.uordblks, with_small.uordblks - SMALL * block_bytes(small[0]));
    EXPECT_EQ(statistics_now().in_use_bytes, books_before.in_use_bytes);
}

TEST(heap_queries, mallinfo_saturates_its_int_fields) {
    struct row {
        std::size_t wide;
        int narrow;
    };
    const row rows[] = {
        {0, 0},
        {12345, 12345},
        {static_cast<std::size_t>(INT_MAX), INT_MAX},
        {static_cast<std::size_t>(INT_MAX) + 1, INT_MAX},
        {SIZE_MAX, INT_MAX},
    };
    for (const row& r : rows) {
        struct mallinfo2 wide {};
        wide.arena = wide.ordblks = wide.smblks = wide.hblks = wide.hblkhd = r.wide;
        wide.usmblks = wide.fsmblks = wide.uordblks = wide.fordblks = wide.keepcost = r.wide;
        const struct mallinfo m = to_mallinfo(wide);
        for (int field : {m.arena, m.ordblks, m.smblks, m.hblks, m.hblkhd, m.usmblks, m.fsmblks, m.uordblks,
                          m.fordblks, m.keepcost}) {
            EXPECT_EQ(field, r.narrow) << r.wide;
        }
    }
    const struct mallinfo2 wide = mallinfo2();
// mallinfo is deprecated for its int fields, which is what is tested here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const struct mallinfo narrow = mallinfo();
#pragma GCC diagnostic pop
    EXPECT_EQ(static_cast<std::size_t>(narrow.arena), wide.arena);
    EXPECT_EQ(static_cast<std::size_t>(narrow.fordblks), wide.fordblks);
}

// Many small blocks at the top of the heap, released onto the fast lists:
// nothing goes back until malloc_trim drains them into the top chunk.
struct small_blocks_at_the_top {
    static constexpr int COUNT = 40000;  // about 3 MiB of 80-byte chunks
    std::vector<void*> blocks;

    small_blocks_at_the_top() {
        blocks.reserve(COUNT);
        for (int i = 0; i < COUNT; ++i) {
            blocks.push_back(malloc(64));
        }
        for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
            free(*it);
        }
    }
};

TEST(heap_queries, malloc_trim_gives_the_released_top_back) {
    malloc_trim(0);  // whatever was pending before goes first
    small_blocks_at_the_top pending;
    const VellumNewStatistics before = statistics_now();
    const std::size_t resident_before = resident_bytes();
    ASSERT_GE(before.fast_bytes, 2 * MiB);

    EXPECT_EQ(malloc_trim(0), 1);
    const VellumNewStatistics after = statistics_now();
    EXPECT_EQ(after.fast_chunks, 0u);
    EXPECT_LE(after.committed_bytes + 2 * MiB, before.committed_bytes);
    EXPECT_LE(after.break_bytes + 2 * MiB, before.break_bytes);
    EXPECT_LE(resident_bytes() + 2 * MiB, resident_before);
    // At most a page and a minimum chunk stay at the top.
    EXPECT_LT(after.top_bytes, static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE)) + 2 * MIN_CHUNK_SIZE);
    EXPECT_EQ(after.in_use_bytes, before.in_use_bytes);

    EXPECT_EQ(malloc_trim(0), 0);
    EXPECT_EQ(statistics_now().committed_bytes, after.committed_bytes);
    EXPECT_TRUE(heap_consistent());
}

TEST(heap_queries, malloc_trim_keeps_the_pad_asked_for) {
    small_blocks_at_the_top pending;
    const std::size_t pad = MiB;
    EXPECT_EQ(malloc_trim(pad), 1);
    const VellumNewStatistics after = statistics_now();
    EXPECT_GT(after.top_bytes, pad);
    EXPECT_LE(after.top_bytes, pad + static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + MIN_CHUNK_SIZE);
    // A pad above the whole top chunk leaves it as it is.
    EXPECT_EQ(malloc_trim(2 * pad), 0);
    EXPECT_EQ(malloc_trim(SIZE_MAX), 0);
    EXPECT_EQ(statistics_now().top_bytes, after.top_bytes);
    EXPECT_TRUE(heap_consistent());
}

// A tiny XML reader: elements, attributes in double quotes, nothing but
// white space between tags. Records each element under its path.
struct xml_element {
    std::string path;
    std::map<std::string, std::string> attributes;
};

::testing::AssertionResult parse_xml(const std::string& text, std::vector<xml_element>& out) {
    std::vector<std::string> open;
    std::size_t i = 0;
    auto fail = [&](const char* what) { return ::testing::AssertionFailure() << what << " at offset " << i; };
    while (i < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        if (text[i] != '<') {
            return fail("text outside a tag");
        }
        const std::size_t end = text.find('>', i);
        if (end == std::string::npos) {
            return fail("unclosed tag");
        }
        std::string tag = text.substr(i + 1, end - i - 1);
        i = end + 1;
        if (!tag.empty() && tag[0] == '/') {
            if (open.empty() || open.back() != tag.substr(1)) {
                return fail("closing tag does not match");
            }
            open.pop_back();
            continue;
        }
        const bool empty = !tag.empty() && tag.back() == '/';
        if (empty) {
            tag.pop_back();
        }
        const std::size_t name_end = tag.find(' ');
        xml_element e;
        const std::string name = tag.substr(0, name_end);
        if (name.empty()) {
            return fail("tag without a name");
        }
        for (const std::string& o : open) {
            e.path += o + "/";
        }
        e.path += name;
        std::size_t a = name_end;
        while (a != std::string::npos && a < tag.size()) {
            while (a < tag.size() && tag[a] == ' ') {
                ++a;
            }
            if (a == tag.size()) {
                break;
            }
            const std::size_t eq = tag.find("=\"", a);
            const std::size_t close = eq == std::string::npos ? eq : tag.find('"', eq + 2);
            if (close == std::string::npos) {
                return fail("bad attribute");
            }
            e.attributes[tag.substr(a, eq - a)] = tag.substr(eq + 2, close - eq - 2);
            a = close + 1;
        }
        out.push_back(e);
        if (!empty) {
            open.push_back(name);
        }
    }
    return open.empty() ? ::testing::AssertionSuccess() : fail("elements left open");
}

// malloc_info's document, with the statistics record taken just before it:
// the stream is opened first, since opening it allocates.
std::string malloc_info_text(VellumNewStatistics& figures) {
    char* buffer = nullptr;
    std::size_t length = 0;
    FILE* stream = open_memstream(&buffer, &length);
    EXPECT_NE(stream, nullptr);
    figures = statistics_now();
    EXPECT_EQ(malloc_info(0, stream), 0);
    fclose(stream);
    std::string text(buffer, length);
    free(buffer);
    return text;
}

const xml_element* find(const std::vector<xml_element>& all, const std::string& path, const char* type) {
    for (const xml_element& e : all) {
        if (e.path == path &&
            (type == nullptr || (e.attributes.count("type") != 0 && e.attributes.at("type") == type))) {
            return &e;
        }
    }
    return nullptr;
}

std::uint32_t number(const xml_element* e, const char* attribute) {
    if (e == nullptr || e->attributes.count(attribute) == 0) {
        ADD_FAILURE() << "missing " << attribute;
        return 0;
    }
    return static_cast<std::uint32_t>(std::stoul(e->attributes.at(attribute)));
}

TEST(heap_queries, malloc_info_writes_the_heap_as_xml) {
    void* mapped = malloc(MAPPED);
    void* small[10];
    for (void*& p : small) {
        p = malloc(40);
    }
    for (void* p : small) {
        free(p);
    }
    VellumNewStatistics s{};
    const std::string text = malloc_info_text(s);
    std::vector<xml_element> all;
    ASSERT_TRUE(parse_xml(text, all)) << text;
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].path, "malloc");
    EXPECT_EQ(all[0].attributes["version"], "1");
    const xml_element* heap = find(all, "malloc/heap", nullptr);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap->attributes.at("nr"), "0");
    EXPECT_NE(find(all, "malloc/heap/sizes", nullptr), nullptr);
    EXPECT_NE(find(all, "malloc/heap/sizes/size", nullptr), nullptr);

    EXPECT_EQ(number(find(all, "malloc/heap/total", "fast"), "count"), s.fast_chunks);
    EXPECT_EQ(number(find(all, "malloc/heap/total", "fast"), "size"), s.fast_bytes);
    EXPECT_EQ(number(find(all, "malloc/heap/total", "rest"), "size"), s.free_bytes - s.fast_bytes);
    EXPECT_EQ(number(find(all, "malloc/heap/system", "current"), "size"), s.break_bytes);
    EXPECT_EQ(number(find(all, "malloc/total", "mmap"), "count"), s.mapped_chunks);
    EXPECT_EQ(number(find(all, "malloc/total", "mmap"), "size"), s.mapped_bytes);
    EXPECT_EQ(number(find(all, "malloc/system", "current"), "size"), s.break_bytes + s.mapped_bytes);
    EXPECT_GE(number(find(all, "malloc/system", "max"), "size"), s.break_bytes + s.mapped_bytes);
    EXPECT_EQ(number(find(all, "malloc/aspace", "total"), "size"), s.reserved_bytes);
    EXPECT_EQ(number(find(all, "malloc/aspace", "mprotect"), "size"), s.committed_bytes);

    // The sizes add up to the free chunks outside the top chunk.
    std::uint32_t count = 0;
    std::uint32_t total = 0;
    for (const xml_element& e : all) {
        if (e.path == "malloc/heap/sizes/size" || e.path == "malloc/heap/sizes/unsorted") {
            EXPECT_LE(number(&e, "from"), number(&e, "to"));
            count += number(&e, "count");
            total += number(&e, "total");
        }
    }
    EXPECT_EQ(total, s.free_bytes - s.top_bytes);
    EXPECT_EQ(count, s.free_chunks - (s.top_bytes != 0 ? 1 : 0));
    free(mapped);
}

TEST(heap_queries, malloc_info_refuses_options) {
    errno = 0;
    EXPECT_EQ(malloc_info(1, stdout), -1);
    EXPECT_EQ(errno, EINVAL);
}

// What malloc_stats writes to standard error.
std::string malloc_stats_text() {
    FILE* file = tmpfile();
    EXPECT_NE(file, nullptr);
    const int saved = dup(STDERR_FILENO);
    dup2(fileno(file), STDERR_FILENO);
    malloc_stats();
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    rewind(file);
    for (int c = fgetc(file); c != EOF; c = fgetc(file)) {
        text.push_back(static_cast<char>(c));
    }
    fclose(file);
    return text;
}

TEST(heap_queries, malloc_stats_prints_the_c_library_form) {
    void* mapped = malloc(MAPPED);
    const VellumNewStatistics s = statistics_now();
    const std::string text = malloc_stats_text();
    free(mapped);
    for (const char* line : {"Arena 0:\n", "\nsystem bytes     = ", "\nin use bytes     = ",
                             "\nTotal (incl. mmap):\n", "\nmax mmap regions = ", "\nmax mmap bytes   = "}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    }
    char expected[64];
    snprintf(expected, sizeof expected, "system bytes     = %10u\n", s.break_bytes);
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
    snprintf(expected, sizeof expected, "max mmap regions = %10u\n", s.mapped_peak_chunks);
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
}

TEST(heap_queries, mallopt_accepts_only_what_is_already_so) {
    struct row {
        int param;
        int value;
        int answer;
    };
    const row rows[] = {
        {M_MXFAST, 64, 0},
        {M_MXFAST, 0, 0},
        {M_TRIM_THRESHOLD, 0x40000, 1},
        {M_TRIM_THRESHOLD, 0x10000, 0},
        {M_TOP_PAD, 0, 1},
        {M_TOP_PAD, 4096, 0},
        {M_MMAP_THRESHOLD, 0x40000, 1},
        {M_MMAP_THRESHOLD, 1 << 30, 0},
        {M_MMAP_MAX, 65536, 1},
        {M_MMAP_MAX, 0, 0},
        {M_CHECK_ACTION, 3, 0},
        {M_PERTURB, 0xAA, 0},
        {M_ARENA_TEST, 8, 0},
        {M_ARENA_MAX, 1, 1},
        {M_ARENA_MAX, 4, 0},
        {12345, 1, 0},
    };
    for (const row& r : rows) {
        EXPECT_EQ(mallopt(r.param, r.value), r.answer) << r.param << " " << r.value;
    }
    // Nothing changed: a large block still gets a mapping of its own.
    void* p = malloc(MAPPED);
    EXPECT_TRUE(is_mapped(p));
    free(p);
}

// Threads that start together and stop together, so that between the two
// snapshots only their own calls take the lock.
TEST(heap_queries, peak_and_acquisitions_are_counted_across_threads) {
    constexpr int THREADS = 6;
    constexpr int ROUNDS = 2000;
    constexpr int HELD = 50;
    constexpr std::size_t SIZE = 1000;
    std::atomic<int> ready{0};
    std::atomic<int> holding{0};
    std::atomic<int> done{0};
    std::atomic<bool> go{false};
    std::atomic<bool> finish{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            void* held[HELD];
            ready += 1;
            while (!go) {
                std::this_thread::yield();
            }
            for (void*& p : held) {
                p = malloc(SIZE);
            }
            holding += 1;
            while (holding < THREADS) {
                std::this_thread::yield();
            }
            for (void* p : held) {
                free(p);
            }
            for (int i = 0; i < ROUNDS; ++i) {
                free(malloc(SIZE));
            }
            done += 1;
            while (!finish) {
                std::this_thread::yield();
            }
        });
    }
    while (ready < THREADS) {
        std::this_thread::yield();
    }
    const VellumNewStatistics before = statistics_now();
    go = true;
    while (done < THREADS) {
        std::this_thread::yield();
    }
    const VellumNewStatistics after = statistics_now();
    finish = true;
    for (std::thread& t : threads) {
        t.join();
    }
    const std::uint64_t calls = std::uint64_t{THREADS} * (2 * HELD + 2 * ROUNDS);
    EXPECT_EQ(after.lock_acquisitions - before.lock_acquisitions, calls + 1);
    EXPECT_EQ(after.in_use_bytes, before.in_use_bytes);
    const std::uint32_t chunk = chunk_size_for(SIZE);
    EXPECT_GE(after.in_use_peak_bytes, before.in_use_bytes + THREADS * HELD * chunk);
}

// A thread that finds the lock held sleeps for it, and that counts as a wait.
TEST(heap_queries, a_call_that_waits_for_the_lock_counts_a_wait) {
    std::atomic<bool> go{false};
    // Created before the lock is taken: creating a thread allocates.
    std::thread waiter([&go] {
        while (!go) {
            std::this_thread::yield();
        }
        free(malloc(100));
    });
    const VellumNewStatistics before = statistics_now();
    platform::lock_enter_exclusive(heap_lock);
    go = true;
    while (!platform::fallback_has_sleepers(heap_lock)) {
        std::this_thread::yield();
    }
    platform::lock_leave(heap_lock);
    waiter.join();
    const VellumNewStatistics after = statistics_now();
    EXPECT_GE(after.lock_waits, before.lock_waits + 1);
}

}  // namespace
}  // namespace vellum::preload::test
