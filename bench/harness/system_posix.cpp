// The harness's system services on Linux: /proc for resident memory,
// mmap for scratch memory, pthreads for threads.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "bench/harness/system.h"

namespace bench::sys {

namespace {

// scratch writes once per this many bytes; where the system's pages are larger, each is still
// touched, only more than once.
constexpr unsigned PAGE_BYTES = 4096;
constexpr unsigned MAX_THREADS = 64;
constexpr unsigned STATUS_BUFFER_BYTES = 4096;
constexpr long NAP_NS = 50'000;
constexpr long LONGEST_SLEEP_NS = 1'000'000;
constexpr std::uint64_t NS_PER_US = 1000;
constexpr std::uint64_t NS_PER_S = 1000000000ull;
constexpr unsigned MAPS_BUFFER_BYTES = 8192;
// Below this the kernel maps nothing (vm.mmap_min_addr's usual value).
constexpr std::uint64_t LOWEST_MAPPING = 65536;

// Reads a "Name:   1234 kB" line of /proc/self/status without stdio, whose
// buffers would come from the allocator under test.
std::int64_t status_field_kib(const char* name) {
    // A single read of at most 4095 bytes leaves room for the terminator that strstr and strtoll
    // depend on.
    char text[STATUS_BUFFER_BYTES];
    int fd = open("/proc/self/status", O_RDONLY);
    if (fd < 0) {
        return -1;
    }
    ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0) {
        return -1;
    }
    text[length] = '\0';
    const char* line = std::strstr(text, name);
    if (line == nullptr) {
        return -1;
    }
    // strtoll skips the padding after the name and stops at the unit, so "VmRSS:    1234 kB" gives
    // 1234.
    return std::strtoll(line + std::strlen(name), nullptr, 10);
}

// Reads a small decimal /proc file such as vm.mmap_min_addr; fallback when
// it cannot be read.
std::uint64_t proc_number(const char* path, std::uint64_t fallback) {
    char text[64];
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        return fallback;
    }
    ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0) {
        return fallback;
    }
    text[length] = '\0';
    return std::strtoull(text, nullptr, 10);
}

// Folds the gap between the end of the previous mapping and the start of
// the next into the tally.
void count_gap(address_space& space, std::uint64_t from, std::uint64_t to) {
    // Mappings that touch give from equal to to, and one that starts below the floor gives to
    // below from; returning here also keeps the unsigned subtraction from wrapping.
    if (to <= from) {
        return;
    }
    const std::uint64_t gap = to - from;
    space.free_bytes += gap;
    if (gap > space.largest_free) {
        space.largest_free = gap;
    }
    // A smaller gap still adds to free_bytes: one of 4 KiB raises the sum but not the range count.
    if (gap >= COUNTED_FREE_RANGE) {
        ++space.free_ranges;
    }
}

// One line of /proc/self/maps begins "start-end " in hex.
void count_maps_line(address_space& space, const char* line, std::uint64_t& previous_end) {
    char* dash = nullptr;
    // For "00400000-00452000 r-xp" the parse stops at the dash with start 0x400000. With
    // previous_end at 0x10000 the gap is 0x3f0000, or 4128768 bytes, and previous_end then moves
    // to 0x452000.
    const std::uint64_t start = std::strtoull(line, &dash, 16);
    if (dash == nullptr || *dash != '-') {
        return;
    }
    const std::uint64_t end = std::strtoull(dash + 1, nullptr, 16);
    count_gap(space, previous_end, start);
    if (end > previous_end) {
        previous_end = end;
    }
}

std::uint64_t resident_bytes() {
    char text[128];
    int fd = open("/proc/self/statm", O_RDONLY);
    if (fd < 0) {
        return 0;
    }
    ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0) {
        return 0;
    }
    text[length] = '\0';
    char* after_size = nullptr;
    // The first number of statm is the total size, parsed only to move after_size to the second,
    // the resident pages. "2500 300 ..." with 4096-byte pages gives 300 * 4096 = 1228800 bytes.
    std::strtoull(text, &after_size, 10);
    return std::strtoull(after_size, nullptr, 10) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// pthread_create hands over one pointer, so body, context and index travel together. The object
// belongs to run_threads and stays valid until its joins are done.
struct thread_start {
    thread_body body;
    void* context;
    unsigned index;
};

void* thread_entry(void* argument) {
    auto* start = static_cast<thread_start*>(argument);
    start->body(start->index, start->context);
    return nullptr;
}

}  // namespace

std::uint64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(t.tv_nsec);
}

std::int64_t resident_kib() { return status_field_kib("VmRSS:"); }

std::int64_t peak_resident_kib() { return status_field_kib("VmHWM:"); }

void reset_peak() {
    // Writing 5 to clear_refs restarts the high-water mark at the current size.
    int fd = open("/proc/self/clear_refs", O_WRONLY);
    if (fd >= 0) {
        ssize_t written = write(fd, "5", 1);
        (void)written;
        close(fd);
    }
}

void* untouched_scratch(std::uint64_t bytes) {
    // mmap refuses a length of zero, so an empty request becomes one byte; release_scratch makes
    // the same substitution, which keeps the two lengths in step.
    void* memory =
        mmap(nullptr, bytes == 0 ? 1 : bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void* scratch(std::uint64_t bytes) {
    if (bytes == 0) {
        bytes = 1;
    }
    void* memory = untouched_scratch(bytes);
    if (memory == nullptr) {
        return nullptr;
    }
    // Writing zero to zeroed memory changes nothing visible, so volatile is what keeps the stores
    // from being optimized away. Each store faults in its page: 10000 bytes are touched at offsets
    // 0, 4096 and 8192.
    auto* bytes_view = static_cast<volatile unsigned char*>(memory);
    for (std::uint64_t offset = 0; offset < bytes; offset += PAGE_BYTES) {
        bytes_view[offset] = 0;
    }
    return memory;
}

void release_scratch(void* memory, std::uint64_t bytes) {
    if (memory != nullptr) {
        munmap(memory, bytes == 0 ? 1 : bytes);
    }
}

void* shared_scratch(std::uint64_t bytes) {
    // MAP_SHARED keeps parent and forked child on the same pages. With MAP_PRIVATE the child's
    // first write would make its own copy, and the parent would never see the result.
    void* memory =
        mmap(nullptr, bytes == 0 ? 1 : bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

// The child works on a copy-on-write image holding just the calling thread, so results reach the
// parent only through memory such as shared_scratch gives. When fork fails, body has not run and
// the answer is false too.
bool run_in_copy(void (*body)(void* context), void* context) {
    const pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        // A copy that crashes leaves no core of a process that may fill the
        // whole address space.
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        body(context);
        // _exit skips exit handlers and the flushing of stdio buffers inherited from the parent,
        // whose contents would otherwise be written twice.
        _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    // Death by a signal fails the first test; a body that itself exits with a nonzero status fails
    // the second.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The gaps between the mappings of /proc/self/maps, read without stdio,
// whose buffers would come from the allocator under test; the space above
// the last mapping (the stack's) is not the program's to map.
address_space address_space_now() {
    address_space space;
    int fd = open("/proc/self/maps", O_RDONLY);
    if (fd < 0) {
        return space;
    }
    // The walk starts at the lowest address that can be mapped, so the forbidden space beneath it
    // is not counted as free.
    std::uint64_t previous_end = proc_number("/proc/sys/vm/mmap_min_addr", LOWEST_MAPPING);
    char text[MAPS_BUFFER_BYTES];
    std::size_t kept = 0;
    for (;;) {
        const ssize_t got = read(fd, text + kept, sizeof text - 1 - kept);
        if (got <= 0) {
            break;
        }
        const std::size_t filled = kept + static_cast<std::size_t>(got);
        text[filled] = '\0';
        char* line = text;
        for (char* newline = std::strchr(line, '\n'); newline != nullptr; newline = std::strchr(line, '\n')) {
            *newline = '\0';
            count_maps_line(space, line, previous_end);
            line = newline + 1;
        }
        // A line cut by the end of this read waits for the rest.
        kept = filled - static_cast<std::size_t>(line - text);
        // The remainder may overlap its destination, hence memmove. If 8191 bytes are filled and
        // the last newline is at 8150, 40 bytes move to the front and the next read asks for 8151.
        std::memmove(text, line, kept);
    }
    close(fd);
    space.committed_bytes = resident_bytes();
    return space;
}

void* read_file(const char* path, std::uint64_t& size) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        close(fd);
        return nullptr;
    }
    size = static_cast<std::uint64_t>(info.st_size);
    // An empty file still gets a touched page from scratch, so its result is not null and differs
    // from a failure; size is then 0.
    auto* memory = static_cast<unsigned char*>(scratch(size));
    std::uint64_t done = 0;
    // read may deliver less than asked, so done advances until the size from fstat is reached. An
    // end of file before that counts as a failure.
    while (memory != nullptr && done < size) {
        ssize_t got = read(fd, memory + done, size - done);
        if (got <= 0) {
            memory = nullptr;
            break;
        }
        done += static_cast<std::uint64_t>(got);
    }
    close(fd);
    return memory;
}

bool run_threads(unsigned count, thread_body body, void* context) {
    if (count > MAX_THREADS) {
        return false;
    }
    pthread_t threads[MAX_THREADS] = {};
    // Each thread gets a slot of its own, so a later turn of the loop cannot change the index an
    // earlier thread has yet to read.
    thread_start starts[MAX_THREADS];
    unsigned started = 0;
    for (; started < count; ++started) {
        starts[started] = thread_start{body, context, started};
        if (pthread_create(&threads[started], nullptr, thread_entry, &starts[started]) != 0) {
            break;
        }
    }
    // Threads already started are joined even when a later creation failed, because they read
    // starts on this stack. A false result can therefore follow bodies that ran to their end.
    for (unsigned i = 0; i < started; ++i) {
        pthread_join(threads[i], nullptr);
    }
    return started == count;
}

void yield() { sched_yield(); }

void nap() {
    timespec pause{0, NAP_NS};
    nanosleep(&pause, nullptr);
}

// The futex word is the atomic's own storage.
std::uint32_t* futex_word(const std::atomic<std::uint32_t>& word) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    // The system call takes a plain pointer, though waiting and waking only read the word.
    return reinterpret_cast<std::uint32_t*>(const_cast<std::atomic<std::uint32_t>*>(&word));
}

void sleep_while(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
    timespec longest{0, LONGEST_SLEEP_NS};
    // The kernel compares the word with value as it queues the thread, so a change made just
    // before the call returns at once instead of being slept through. Wake, timeout, signal and
    // mismatch all return alike: the caller must look at the word again. The private form reaches
    // threads of this process only, not a forked copy.
    syscall(SYS_futex, futex_word(word), FUTEX_WAIT_PRIVATE, value, &longest, nullptr, 0);
}

void wake_all(const std::atomic<std::uint32_t>& word) {
    // INT_MAX is the number of waiters to wake. The word must be changed before this call, or a
    // woken thread that finds the old value may go back to sleep.
    syscall(SYS_futex, futex_word(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

unsigned processor_count() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return 1;
    }
    const int count = CPU_COUNT(&allowed);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

std::uint64_t cpu_time_ns() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval& t) {
        // The quotient is 1000000 microseconds per second. With 2.5 s of user and 0.25 s of system
        // time the sum is 2750000, returned as 2750000000 ns.
        return static_cast<std::uint64_t>(t.tv_sec) * (NS_PER_S / NS_PER_US) +
               static_cast<std::uint64_t>(t.tv_usec);
    };
    return (micros(usage.ru_utime) + micros(usage.ru_stime)) * NS_PER_US;
}

const char* module_of(const char* function_name) {
    // RTLD_DEFAULT follows the global search order, so a preloaded library that defines the
    // function is found ahead of the C library.
    void* function = dlsym(RTLD_DEFAULT, function_name);
    Dl_info info{};
    if (function == nullptr || dladdr(function, &info) == 0 || info.dli_fname == nullptr) {
        return "";
    }
    return info.dli_fname;
}

bool library_loaded(const char* file_name) {
    // RTLD_NOLOAD yields a handle only if the library is already present, so asking never loads
    // it. A handle that is returned holds a reference, which dlclose drops again.
    void* handle = dlopen(file_name, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    dlclose(handle);
    return true;
}

}  // namespace bench::sys
