// The harness's system services on Windows: the process memory counters,
// VirtualAlloc for scratch memory, CreateThread for threads.
#include <windows.h>
// psapi.h needs the types of windows.h first.
#include <psapi.h>

#include "bench/harness/system.h"

namespace bench::sys {

namespace {

constexpr unsigned PAGE_BYTES = 4096;
// Also the most handles that one WaitForMultipleObjects call accepts, so run_threads cannot raise
// its limit without splitting the wait.
constexpr unsigned MAX_THREADS = 64;
constexpr std::int64_t BYTES_PER_KIB = 1024;
constexpr DWORD NAP_MS = 1;
// A relative interval in 100 ns units is negative.
constexpr LONGLONG NAP_INTERVAL = -500;

using delay_execution = LONG(WINAPI*)(BOOLEAN alertable, PLARGE_INTEGER interval);

// ntdll's sleep takes 100 ns units where Sleep takes milliseconds; null
// where it cannot be found.
delay_execution find_delay() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    FARPROC found = ntdll == nullptr ? nullptr : GetProcAddress(ntdll, "NtDelayExecution");
    return reinterpret_cast<delay_execution>(reinterpret_cast<void*>(found));
}

// Looked up once during static initialization, so nap pays for no search; null sends nap to the
// coarser Sleep.
const delay_execution DELAY = find_delay();
constexpr std::uint64_t NS_PER_FILETIME_TICK = 100;

std::uint64_t filetime_ticks(const FILETIME& time) {
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

PROCESS_MEMORY_COUNTERS memory_counters() {
    PROCESS_MEMORY_COUNTERS counters{};
    // The structure carries its own size. If the query fails, the zeroed counters come back and
    // the callers report 0 KiB.
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters;
}

// CreateThread passes a single pointer, so the three values share one object, kept by run_threads
// until the threads have ended.
struct thread_start {
    thread_body body;
    void* context;
    unsigned index;
};

DWORD WINAPI thread_entry(LPVOID argument) {
    auto* start = static_cast<thread_start*>(argument);
    start->body(start->index, start->context);
    return 0;
}

}  // namespace

std::uint64_t now_ns() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    const auto ticks = static_cast<std::uint64_t>(counter.QuadPart);
    const auto hertz = static_cast<std::uint64_t>(frequency.QuadPart);
    // Whole seconds and the remainder are scaled apart, because ticks * 1000000000 would overflow
    // 64 bits after about half an hour at 10 MHz. At that rate 25000003 ticks give 2000000000 +
    // 500000300 = 2500000300 ns.
    return ticks / hertz * 1000000000ull + ticks % hertz * 1000000000ull / hertz;
}

std::int64_t resident_kib() {
    return static_cast<std::int64_t>(memory_counters().WorkingSetSize) / BYTES_PER_KIB;
}

std::int64_t peak_resident_kib() {
    return static_cast<std::int64_t>(memory_counters().PeakWorkingSetSize) / BYTES_PER_KIB;
}

// Windows keeps the peak working set for the life of the process.
void reset_peak() {}

void* untouched_scratch(std::uint64_t bytes) {
    // VirtualAlloc refuses a size of zero, so an empty request takes one byte, rounded up to a
    // page. Committing charges the memory at once, but a page joins the working set only when
    // touched.
    return VirtualAlloc(nullptr, static_cast<SIZE_T>(bytes == 0 ? 1 : bytes), MEM_RESERVE | MEM_COMMIT,
                        PAGE_READWRITE);
}

void* scratch(std::uint64_t bytes) {
    if (bytes == 0) {
        bytes = 1;
    }
    void* memory = untouched_scratch(bytes);
    if (memory == nullptr) {
        return nullptr;
    }
    // The volatile stores cannot be dropped, and one in each page brings it into the working set
    // that resident_kib reports.
    auto* bytes_view = static_cast<volatile unsigned char*>(memory);
    for (std::uint64_t offset = 0; offset < bytes; offset += PAGE_BYTES) {
        bytes_view[offset] = 0;
    }
    return memory;
}

void release_scratch(void* memory, std::uint64_t) {
    if (memory != nullptr) {
        // MEM_RELEASE demands a size of 0 and the exact address VirtualAlloc returned; it frees
        // the whole region, so the length passed in is not needed.
        VirtualFree(memory, 0, MEM_RELEASE);
    }
}

// run_in_copy stays in this process here, so ordinary memory is already visible to both sides.
void* shared_scratch(std::uint64_t bytes) { return scratch(bytes); }

// Windows has no copy of a running process: body runs here.
bool run_in_copy(void (*body)(void* context), void* context) {
    // A crash in body takes this process with it; true says only that body returned.
    body(context);
    return true;
}

// A walk of every region VirtualQuery reports between the lowest and the
// highest address a program may use.
address_space address_space_now() {
    address_space space;
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    auto at = reinterpret_cast<std::uintptr_t>(system.lpMinimumApplicationAddress);
    const auto top = reinterpret_cast<std::uintptr_t>(system.lpMaximumApplicationAddress);
    while (at < top) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region) == 0 ||
            region.RegionSize == 0) {
            break;
        }
        const std::uint64_t bytes = region.RegionSize;
        // Reserved regions that are not committed enter neither sum: they are not free to map, yet
        // hold no memory.
        if (region.State == MEM_FREE) {
            space.free_bytes += bytes;
            if (bytes > space.largest_free) {
                space.largest_free = bytes;
            }
            if (bytes >= COUNTED_FREE_RANGE) {
                ++space.free_ranges;
            }
        } else if (region.State == MEM_COMMIT) {
            space.committed_bytes += bytes;
        }
        const std::uintptr_t next = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
        // The walk must move upward on every turn; an end address that wrapped round or stood
        // still would otherwise loop forever.
        if (next <= at) {
            break;
        }
        at = next;
    }
    return space;
}

void* read_file(const char* path, std::uint64_t& size) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    LARGE_INTEGER length;
    if (!GetFileSizeEx(file, &length)) {
        CloseHandle(file);
        return nullptr;
    }
    size = static_cast<std::uint64_t>(length.QuadPart);
    // For an empty file scratch still returns a page, so null keeps its meaning of failure.
    auto* memory = static_cast<unsigned char*>(scratch(size));
    std::uint64_t done = 0;
    while (memory != nullptr && done < size) {
        DWORD got = 0;
        // A successful read of no bytes is the end of the file; coming before size is reached, it
        // counts as a failure.
        if (!ReadFile(file, memory + done, static_cast<DWORD>(size - done), &got, nullptr) || got == 0) {
            memory = nullptr;
            break;
        }
        done += got;
    }
    CloseHandle(file);
    return memory;
}

bool run_threads(unsigned count, thread_body body, void* context) {
    if (count > MAX_THREADS) {
        return false;
    }
    HANDLE threads[MAX_THREADS] = {};
    // The threads read their slots from this stack frame, so the function must not return before
    // the wait below is over.
    thread_start starts[MAX_THREADS];
    unsigned started = 0;
    for (; started < count; ++started) {
        starts[started] = thread_start{body, context, started};
        threads[started] = CreateThread(nullptr, 0, thread_entry, &starts[started], 0, nullptr);
        if (threads[started] == nullptr) {
            break;
        }
    }
    // TRUE waits for all started threads, also when a later creation failed and the result will be
    // false.
    WaitForMultipleObjects(started, threads, TRUE, INFINITE);
    for (unsigned i = 0; i < started; ++i) {
        CloseHandle(threads[i]);
    }
    return started == count;
}

void yield() { SwitchToThread(); }

void nap() {
    if (DELAY == nullptr) {
        Sleep(NAP_MS);
        return;
    }
    LARGE_INTEGER interval;
    // Negative means relative to now: 500 units of 100 ns are 50 microseconds. FALSE in the call
    // keeps the sleep from being cut short by queued asynchronous calls.
    interval.QuadPart = NAP_INTERVAL;
    DELAY(FALSE, &interval);
}

// The harness under Wine keeps to short naps.
void sleep_while(const std::atomic<std::uint32_t>&, std::uint32_t) { nap(); }

// No thread is ever parked on the word, as sleep_while is one nap that ends by itself; waiters see
// the change when they next look.
void wake_all(const std::atomic<std::uint32_t>&) {}

// GetSystemInfo counts every processor of the machine, whatever the
// affinity: the mask is what the process may use.
unsigned processor_count() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) {
        return 1;
    }
    const int count = __builtin_popcount(static_cast<unsigned>(process_mask));
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

std::uint64_t cpu_time_ns() {
    FILETIME created;
    FILETIME exited;
    FILETIME kernel;
    FILETIME user;
    // The call needs all four pointers, though only the kernel and user times are used.
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        return 0;
    }
    // 30000 kernel and 120000 user ticks make 150000 * 100 = 15000000 ns.
    return (filetime_ticks(kernel) + filetime_ticks(user)) * NS_PER_FILETIME_TICK;
}

// Every allocator of the Windows build is bound at link time.
const char* module_of(const char*) { return ""; }

// GetModuleHandleA neither loads the library nor adds a reference, so there is nothing to release.
bool library_loaded(const char* file_name) { return GetModuleHandleA(file_name) != nullptr; }

}  // namespace bench::sys
