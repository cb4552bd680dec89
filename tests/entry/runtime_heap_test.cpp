// The runtime-heap service: VellumNew retries through the installed handler
// for as long as malloc refuses and the handler asks for another round.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "include/VellumNew.h"
#include "tests/entry/malloc_probe.h"

namespace vellum {
int default_new_handler(unsigned int size);
extern VellumNewHandler new_handler;
}  // namespace vellum

namespace vellum::test {
namespace {

// A size the C library must refuse in a 32-bit process.
constexpr unsigned REFUSED_SIZE = 0xFFFFFFF0u;

// What the handlers saw; plain globals, since a handler is a bare function.
struct handler_log {
    unsigned calls;
    unsigned last_size;
    bool sizes_differ;
    int retries_left;  // retry_while_allowed answers nonzero this many times
    unsigned other_calls;
};
handler_log seen;

void note(unsigned size) {
    if (seen.calls != 0 && size != seen.last_size) {
        seen.sizes_differ = true;
    }
    ++seen.calls;
    seen.last_size = size;
}

int retry_while_allowed(unsigned size) {
    note(size);
    return seen.retries_left-- > 0 ? 1 : 0;
}

int counting_give_up(unsigned size) {
    ++seen.other_calls;
    seen.last_size = size;
    return 0;
}

class runtime_heap_test : public ::testing::Test {
  protected:
    void SetUp() override { seen = handler_log{}; }
    void TearDown() override {
        disarm_probe();
        VellumSetNewHandler(default_new_handler);
    }
};

TEST_F(runtime_heap_test, TheSlotHoldsTheDefaultHandlerFromLoad) {
    EXPECT_EQ(new_handler, &default_new_handler);
    EXPECT_EQ(default_new_handler(0), 0);
    EXPECT_EQ(default_new_handler(REFUSED_SIZE), 0);
}

// With the default handler one refusal ends the call: one malloc, null.
TEST_F(runtime_heap_test, DefaultHandlerGivesUpAfterTheFirstRefusal) {
    struct row {
        const char* why;
        unsigned size;
        unsigned forced_refusals;
    };
    const row rows[] = {{"the C library refuses", REFUSED_SIZE, 0},
                        {"malloc made to refuse", 100, REFUSE_ALWAYS}};
    for (const row& r : rows) {
        arm_probe(r.forced_refusals);
        EXPECT_EQ(VellumNew(r.size), nullptr) << r.why;
        EXPECT_EQ(probe.malloc_calls, 1u) << r.why;
        EXPECT_EQ(probe.last_size, r.size) << r.why;
    }
}

// A handler that asks for k more rounds: k + 1 mallocs and k + 1 handler
// calls, all with the same size, then null.
TEST_F(runtime_heap_test, EachNonzeroAnswerBuysOneMoreRound) {
    struct row {
        unsigned size;
        unsigned forced_refusals;
        int k;
    };
    const row rows[] = {{REFUSED_SIZE, 0, 0},
                        {REFUSED_SIZE, 0, 1},
                        {REFUSED_SIZE, 0, 5},
                        {100, REFUSE_ALWAYS, 2},
                        {0, REFUSE_ALWAYS, 3}};
    VellumSetNewHandler(retry_while_allowed);
    for (const row& r : rows) {
        seen = handler_log{};
        seen.retries_left = r.k;
        arm_probe(r.forced_refusals);
        EXPECT_EQ(VellumNew(r.size), nullptr) << r.size << " k=" << r.k;
        const unsigned rounds = static_cast<unsigned>(r.k) + 1;
        EXPECT_EQ(probe.malloc_calls, rounds) << r.size << " k=" << r.k;
        EXPECT_EQ(seen.calls, rounds) << r.size << " k=" << r.k;
        EXPECT_FALSE(probe.sizes_differ);
        EXPECT_FALSE(seen.sizes_differ);
        EXPECT_EQ(probe.last_size, r.size);
        EXPECT_EQ(seen.last_size, r.size);
    }
}

int make_room_in_the_probe(unsigned size) {
    note(size);
    probe.refusals_left = 0;
    return 1;
}

TEST_F(runtime_heap_test, AHandlerThatMakesRoomGetsTheNextRoundsBlock) {
    VellumSetNewHandler(make_room_in_the_probe);
    arm_probe(REFUSE_ALWAYS);
    void* block = VellumNew(48);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block, probe.last_result);
    EXPECT_EQ(probe.malloc_calls, 2u);
    EXPECT_EQ(seen.calls, 1u);
    VellumDelete(block);
}

// The same with a real shortage: under an address-space limit a large block
// leaves no room for the request until the handler frees it.
void* room_block;

int free_the_room(unsigned /*size*/) {
    ++seen.calls;
    std::free(room_block);
    room_block = nullptr;
    return 1;
}

std::uint64_t virtual_size() {
    char text[128] = {};
    const int fd = open("/proc/self/statm", O_RDONLY);
    const ssize_t n = fd < 0 ? -1 : read(fd, text, sizeof text - 1);
    if (fd >= 0) {
        close(fd);
    }
    return n > 0 ? std::strtoull(text, nullptr, 10) * 4096 : 0;
}

[[noreturn]] void allocate_after_making_room() {
    constexpr std::uint64_t MiB = 1024 * 1024;
    constexpr std::uint64_t room = 64 * MiB;
    constexpr unsigned request = 48 * MiB;
    const std::uint64_t size_now = virtual_size();
    const rlimit limit{static_cast<rlim_t>(size_now + room + 8 * MiB),
                       static_cast<rlim_t>(size_now + room + 8 * MiB)};
    if (size_now == 0 || setrlimit(RLIMIT_AS, &limit) != 0) {
        std::_Exit(3);
    }
    room_block = std::malloc(room);
    if (room_block == nullptr) {
        std::_Exit(4);
    }
    VellumSetNewHandler(free_the_room);
    auto* block = static_cast<unsigned char*>(VellumNew(request));
    if (block == nullptr) {
        std::_Exit(5);
    }
    block[0] = 1;
    block[request - 1] = 1;
    std::_Exit(seen.calls == 1 && room_block == nullptr ? 0 : 6);
}

TEST_F(runtime_heap_test, AHandlerThatFreesMemoryLetsARealShortageEnd) {
    EXPECT_EXIT(allocate_after_making_room(), ::testing::ExitedWithCode(0), "");
}

int install_the_other(unsigned size) {
    note(size);
    VellumSetNewHandler(counting_give_up);
    return 1;
}

// The slot is read anew on every round.
TEST_F(runtime_heap_test, AHandlerInstalledByAHandlerActsInTheSameCall) {
    VellumSetNewHandler(install_the_other);
    arm_probe(REFUSE_ALWAYS);
    EXPECT_EQ(VellumNew(32), nullptr);
    EXPECT_EQ(seen.calls, 1u);
    EXPECT_EQ(seen.other_calls, 1u);
    EXPECT_EQ(seen.last_size, 32u);
    EXPECT_EQ(probe.malloc_calls, 2u);
}

TEST_F(runtime_heap_test, SetReturnsThePreviousHandlerAndRestoringRestoresBehaviour) {
    const VellumNewHandler first = VellumSetNewHandler(retry_while_allowed);
    EXPECT_EQ(first, &default_new_handler);
    EXPECT_EQ(VellumSetNewHandler(counting_give_up), &retry_while_allowed);
    EXPECT_EQ(VellumSetNewHandler(first), &counting_give_up);
    arm_probe(REFUSE_ALWAYS);
    EXPECT_EQ(VellumNew(64), nullptr);
    EXPECT_EQ(probe.malloc_calls, 1u);
    EXPECT_EQ(seen.calls + seen.other_calls, 0u);
}

// malloc(0) gets 0 and its answer comes back; the handler runs only on null.
TEST_F(runtime_heap_test, SizeZeroIsPassedThrough) {
    VellumSetNewHandler(retry_while_allowed);
    seen.retries_left = 1;
    arm_probe(0);
    void* block = VellumNew(0);
    EXPECT_EQ(block, probe.last_result);
    EXPECT_NE(block, nullptr);  // this C library answers 0 with a block
    EXPECT_EQ(probe.malloc_calls, 1u);
    EXPECT_EQ(probe.last_size, 0u);
    EXPECT_EQ(seen.calls, 0u);
    VellumDelete(block);

    arm_probe(1);
    block = VellumNew(0);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(probe.malloc_calls, 2u);
    EXPECT_EQ(seen.calls, 1u);
    EXPECT_EQ(seen.last_size, 0u);
    VellumDelete(block);
}

TEST_F(runtime_heap_test, AnEmptySlotGivesUp) {
    EXPECT_EQ(VellumSetNewHandler(nullptr), &default_new_handler);
    arm_probe(REFUSE_ALWAYS);
    EXPECT_EQ(VellumNew(16), nullptr);
    EXPECT_EQ(probe.malloc_calls, 1u);
    EXPECT_EQ(VellumSetNewHandler(default_new_handler), nullptr);
}

TEST_F(runtime_heap_test, DeleteHandsEveryPointerToFree) {
    arm_probe(0);
    void* block = VellumNew(24);
    ASSERT_NE(block, nullptr);
    VellumDelete(block);
    EXPECT_EQ(probe.free_calls, 1u);
    EXPECT_EQ(probe.last_freed, block);
    VellumDelete(nullptr);
    EXPECT_EQ(probe.free_calls, 2u);
    EXPECT_EQ(probe.last_freed, nullptr);
}

int allocate_inside_the_handler(unsigned size) {
    note(size);
    void* inner = VellumNew(16);
    seen.other_calls += inner != nullptr;
    VellumDelete(inner);
    return 0;
}

TEST_F(runtime_heap_test, AHandlerMayCallTheServiceItself) {
    VellumSetNewHandler(allocate_inside_the_handler);
    arm_probe(1);
    EXPECT_EQ(VellumNew(200), nullptr);
    EXPECT_EQ(seen.calls, 1u);
    EXPECT_EQ(seen.other_calls, 1u);
    EXPECT_EQ(probe.malloc_calls, 2u);
    EXPECT_EQ(probe.free_calls, 1u);
}

template <int N>
int tagged_handler(unsigned /*size*/) {
    return N;
}

// Installing is one exchange: every handler installed is handed back exactly
// once, by the install that replaces it, however the threads interleave.
TEST_F(runtime_heap_test, ConcurrentInstallsEachGetADistinctPreviousHandler) {
    constexpr int threads = 4;
    constexpr int installs = 50000;
    const VellumNewHandler mine[threads] = {tagged_handler<1>, tagged_handler<2>, tagged_handler<3>,
                                            tagged_handler<4>};
    std::vector<std::vector<VellumNewHandler>> returned(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            returned[t].reserve(installs);
            for (int i = 0; i < installs; ++i) {
                returned[t].push_back(VellumSetNewHandler(mine[t]));
            }
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
    const VellumNewHandler last = VellumSetNewHandler(default_new_handler);
    auto handed_back = [&](VellumNewHandler h) {
        unsigned n = last == h ? 1 : 0;
        for (const auto& list : returned) {
            for (VellumNewHandler r : list) {
                n += r == h;
            }
        }
        return n;
    };
    EXPECT_EQ(handed_back(default_new_handler), 1u);
    for (const VellumNewHandler h : mine) {
        EXPECT_EQ(handed_back(h), static_cast<unsigned>(installs));
    }
}

}  // namespace
}  // namespace vellum::test
