// The allocation trace: the records a known run of calls produces, thread
// numbers, blocks from before the trace, and a forked child that keeps out.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "products/trace/trace_format.h"
#include "products/trace/trace_recorder.h"
#include "tests/preload/preload_support.h"

namespace vellum::preload::test {
namespace {

using vellum::trace::record;

constexpr std::uint8_t ALLOCATE = 0;
constexpr std::uint8_t RELEASE = 1;
// A size no other allocation in these runs asks for.
constexpr std::size_t WORKER_SIZE = 4321;
constexpr std::size_t FORKED_CHILD_SIZE = 1234;

// The process id keeps concurrent runs apart. The tests build the path before starting the child,
// so parent and child use the same name.
std::string temporary_path(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/vellum-trace-" + std::to_string(getpid()) + "-" +
           name;
}

// The magic, then the records; fails the test on a malformed file.
std::vector<record> read_trace(const std::string& path) {
    std::vector<record> records;
    FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    // EXPECT_NE records the failure but carries on, so the null file has to be turned away here
    // before fread.
    if (f == nullptr) {
        return records;
    }
    char magic[sizeof vellum::trace::MAGIC];
    EXPECT_EQ(std::fread(magic, 1, sizeof magic, f), sizeof magic);
    EXPECT_EQ(std::memcmp(magic, vellum::trace::MAGIC, sizeof magic), 0);
    record r;
    while (std::fread(&r, sizeof r, 1, f) == 1) {
        records.push_back(r);
    }
    EXPECT_NE(std::feof(f), 0) << "trailing partial record";
    std::fclose(f);
    // The file is removed once read, so each trace can be read only once.
    std::remove(path.c_str());
    return records;
}

void* worker(void*) {
    free(malloc(WORKER_SIZE));
    return nullptr;
}

// The calls whose records trace_records_match expects.
bool traced_calls(const std::string& path) {
    // Allocated before the trace starts, so it has no id, and the numbering begins with the next
    // malloc.
    void* before = malloc(50);
    if (!trace::start(path.c_str())) {
        return false;
    }
    void* p = malloc(10);              // 1
    void* q = calloc(3, 4);            // 2
    p = realloc(p, 20);                // 3 in place, releases 1
    q = realloc(q, 5000);              // 4 moved, releases 2
    void* a = aligned_alloc(64, 100);  // 5
    void* b = nullptr;
    if (posix_memalign(&b, 32, 8) != 0) {  // 6
        return false;
    }
    // Leaves no record: in the expected list the allocation of 6 is followed directly by the
    // release of 4.
    free(nullptr);
    free(before);  // from before the trace: not recorded
    free(q);
    free(p);
    free(a);
    free(b);
    void* r = realloc(nullptr, 30);  // 7
    // A resize to zero is only a release, with no new id. It must give null, which the return
    // value checks.
    r = realloc(r, 0);               // releases 7
    // Started after the fixed sequence, so that whatever thread creation records cannot shift the
    // ids 1 to 7.
    pthread_t thread;
    if (pthread_create(&thread, nullptr, worker, nullptr) != 0 || pthread_join(thread, nullptr) != 0) {
        return false;
    }
    trace::stop();
    return r == nullptr;
}

TEST(Trace, RecordsEachCallInOrder) {
    const std::string path = temporary_path("calls");
    // The trace is started and stopped in a child process, so its recording state never reaches
    // the test process. The child's checks come back only as its status.
    ASSERT_TRUE(child_passed(run_in_child([&] { return traced_calls(path); })));
    const std::vector<record> records = read_trace(path);
    struct expected {
        std::uint32_t id;
        std::uint32_t size;
        std::uint8_t op;
    };
    // A resize is recorded as a new allocation followed by the release of the old id, even when
    // the block stays in place: realloc(p, 20) gives {3, 20} and then {1, 0}. Sizes are those
    // asked for, so calloc(3, 4) shows 12 and aligned_alloc(64, 100) shows 100. Releases carry
    // size 0.
    const expected first[] = {{1, 10, ALLOCATE},   {2, 12, ALLOCATE}, {3, 20, ALLOCATE},  {1, 0, RELEASE},
                              {4, 5000, ALLOCATE}, {2, 0, RELEASE},   {5, 100, ALLOCATE}, {6, 8, ALLOCATE},
                              {4, 0, RELEASE},     {3, 0, RELEASE},   {5, 0, RELEASE},    {6, 0, RELEASE},
                              {7, 30, ALLOCATE},   {7, 0, RELEASE}};
    const std::size_t count = sizeof first / sizeof first[0];
    // At least, not exactly: the second thread's records come after these fourteen.
    ASSERT_GE(records.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(records[i].id, first[i].id) << "record " << i;
        EXPECT_EQ(records[i].size, first[i].size) << "record " << i;
        EXPECT_EQ(records[i].op, first[i].op) << "record " << i;
        EXPECT_EQ(records[i].thread, 0) << "record " << i;
    }
    // The second thread: its own number, its block allocated and released.
    std::vector<record> worker_records;
    for (const record& r : records) {
        EXPECT_EQ(r.reserved, 0);
        EXPECT_LE(r.thread, 1);
        if (r.thread == 1) {
            worker_records.push_back(r);
        }
    }
    ASSERT_EQ(worker_records.size(), 2u);
    EXPECT_EQ(worker_records[0].op, ALLOCATE);
    EXPECT_EQ(worker_records[0].size, WORKER_SIZE);
    EXPECT_EQ(worker_records[1].op, RELEASE);
    // Compared with each other and not with a fixed number, since creating the thread may itself
    // use up ids.
    EXPECT_EQ(worker_records[1].id, worker_records[0].id);
}

// Runs inside a child already, so run_in_child here forks a second process while the trace is
// active. That fork falls between the allocation and the release of p, which shows that the
// tracing process goes on recording afterwards.
bool trace_with_forked_child(const std::string& path) {
    if (!trace::start(path.c_str())) {
        return false;
    }
    void* p = malloc(16);
    const int child = run_in_child([] {
        free(malloc(FORKED_CHILD_SIZE));
        // Asked after the malloc and free, so using the heap in the forked process must not switch
        // recording on either.
        return !trace::recording();
    });
    free(p);
    trace::stop();
    return child_passed(child);
}

TEST(Trace, ForkedChildDoesNotWriteToTheTrace) {
    const std::string path = temporary_path("fork");
    ASSERT_TRUE(child_passed(run_in_child([&] { return trace_with_forked_child(path); })));
    const std::vector<record> records = read_trace(path);
    // Exactly the malloc(16) and its release. A record from the forked process's block of 1234
    // bytes would raise the count.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].size, 16u);
    EXPECT_EQ(records[1].op, RELEASE);
    EXPECT_EQ(records[1].id, records[0].id);
}

TEST(Trace, PathTakesTheProcessIdAndASecondStartIsRefused) {
    const std::string pattern = temporary_path("pid-%p");
    pid_t traced_pid = 0;
    // The child's id is needed to find the file, but a variable set in the child does not change
    // in the parent, so the id comes back through a pipe.
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const int status = run_in_child([&] {
        const pid_t self = getpid();
        const bool wrote = write(pipe_ends[1], &self, sizeof self) == sizeof self;
        const bool started = trace::start(pattern.c_str());
        // Tried while the first trace is still active, hence before stop.
        const bool refused = !trace::start(pattern.c_str());
        trace::stop();
        return wrote && started && refused;
    });
    ASSERT_EQ(read(pipe_ends[0], &traced_pid, sizeof traced_pid), static_cast<ssize_t>(sizeof traced_pid));
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    ASSERT_TRUE(child_passed(status));
    std::string path = pattern;
    // The name already holds the parent's id from temporary_path; only the two characters of %p
    // are replaced, by the child's id.
    path.replace(path.find("%p"), 2, std::to_string(traced_pid));
    // Nothing is allocated through the traced calls between start and stop, so only the magic is
    // expected, which read_trace still checks.
    EXPECT_TRUE(read_trace(path).empty());
}

TEST(Trace, UnwritablePathStartsNothing) {
    EXPECT_TRUE(child_passed(
        run_in_child([] { return !trace::start("/nonexistent-vellum-dir/trace") && !trace::recording(); })));
}

}  // namespace
}  // namespace vellum::preload::test
