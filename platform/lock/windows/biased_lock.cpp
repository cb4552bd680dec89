// The biased lock's slow paths over the critical section, with the contended
// path's queue asleep on the system's wait on an address (ntdll's, under
// WaitOnAddress, for its timeout in 100-nanosecond units rather than
// milliseconds), looked up at run time so that the module imports nothing new
// and still loads where it is missing (before Windows 8).
#include <windows.h>

#include "platform/lock/backoff.h"
#include "platform/lock/lock.h"
#include "platform/lock/windows/process_barrier.h"

namespace vellum::platform {

namespace {

using wait_on_address_fn = LONG(WINAPI*)(const void*, const void*, SIZE_T, const LARGE_INTEGER*);
using wake_by_address_fn = void(WINAPI*)(const void*);
using shutdown_in_progress_fn = BOOLEAN(WINAPI*)();

// Shared by every lock of the process, set once at the first create.
wait_on_address_fn wait_on_address;
wake_by_address_fn wake_by_address_all;
shutdown_in_progress_fn shutdown_in_progress;
LONGLONG clock_ticks_per_second;

// A relative timeout, in the system's units of 100 nanoseconds.
constexpr LONGLONG TICKS_PER_MICROSECOND = 10;

template <class Function>
Function look_up(const wchar_t* module_name, const char* name) {
    HMODULE module = GetModuleHandleW(module_name);
    return module == nullptr
               ? nullptr
               : reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

void find_system_functions() {
    if (clock_ticks_per_second != 0) {
        return;
    }
    wait_on_address = look_up<wait_on_address_fn>(L"ntdll.dll", "RtlWaitOnAddress");
    wake_by_address_all = look_up<wake_by_address_fn>(L"ntdll.dll", "RtlWakeAddressAll");
    shutdown_in_progress = look_up<shutdown_in_progress_fn>(L"ntdll.dll", "RtlDllShutdownInProgress");
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    clock_ticks_per_second = frequency.QuadPart;
}

std::uint32_t process_processors() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) {
        return 1;
    }
    return static_cast<std::uint32_t>(__builtin_popcount(process_mask));
}

void cpu_pause() { YieldProcessor(); }

void yield_processor() { SwitchToThread(); }

bool fallback_try_raw(lock& l) { return TryEnterCriticalSection(&l.section) != 0; }

// Looks while the section names no owner, so that the waiter does not take
// its line from the holder; a section without a spin count sleeps at once.
bool fallback_acquire(lock& l) {
    if (l.crowd.processors > 1 && spin_with_backoff([&l] {
            return __atomic_load_n(&l.section.OwningThread, __ATOMIC_RELAXED) == nullptr &&
                   fallback_try_raw(l);
        })) {
        return true;
    }
    EnterCriticalSection(&l.section);
    return true;
}

void park_wait(std::uint32_t* word, std::uint32_t expected, std::uint32_t timeout_us) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = -static_cast<LONGLONG>(timeout_us) * TICKS_PER_MICROSECOND;
    wait_on_address(word, &expected, sizeof expected, &timeout);
}

void park_wake_all(std::uint32_t* word) { wake_by_address_all(word); }

std::uint64_t now_us() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const auto ticks = static_cast<std::uint64_t>(now.QuadPart);
    const auto rate = static_cast<std::uint64_t>(clock_ticks_per_second);
    return ticks / rate * 1000000u + ticks % rate * 1000000u / rate;
}

// Once the process is ending, threads asleep in the queue may have been
// ended with it: a late call goes straight to the section.
bool process_exiting() { return shutdown_in_progress != nullptr && shutdown_in_progress() != 0; }

void process_barrier(lock& l) { issue_process_barrier(l.page_barrier); }

// TerminateThread can end a thread anywhere: inside the lock as its bias
// owner, or asleep in the queue.
bool thread_gone(std::uint32_t id) {
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
    if (thread == nullptr) {
        return true;
    }
    const bool ended = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
}

// An owner ended inside the lock (TerminateThread, or killed by the process's
// exit before this module's detach) would never leave it.
bool owner_gone(const lock& /*l*/, std::uint32_t owner) { return thread_gone(owner); }

void note_grant(lock& /*l*/) {}

}  // namespace

}  // namespace vellum::platform

#include "platform/lock/crowd/crowd_path.h"

// Over the queue's way of waiting for the fallback, defined just above.
#include "platform/lock/bias/biased_slow_path.h"

namespace vellum::platform {

void lock_create(lock& l, bias_policy policy) {
    InitializeCriticalSection(&l.section);
    l.bias = bias_state{};
    l.crowd = crowd_state{};
    find_system_functions();
    l.crowd.processors = process_processors();
    l.crowd.parking = wait_on_address != nullptr && wake_by_address_all != nullptr ? 1 : 0;
    if (process_barrier_ready(l.page_barrier)) {
        start_biasing(l, policy);
    }
}

// Biasing and queueing stop, so that a late call after detach takes the
// section alone; sleepers still queued go to the section.
void lock_delete(lock& l) {
    l.books.holds_needed = 0;
    if (l.crowd.parking != 0) {
        crowd_close(l.crowd);
    }
    DeleteCriticalSection(&l.section);
}

}  // namespace vellum::platform
