// The few operating-system services the harness needs, kept away from the
// allocator under test: its own buffers come from page mappings, never from
// malloc, so that they do not mix with the blocks being measured.
#pragma once

#include <atomic>
#include <cstdint>

namespace bench::sys {

// A monotonic clock in nanoseconds.
std::uint64_t now_ns();

// Resident memory of the process now, and its high-water mark, in KiB.
std::int64_t resident_kib();
std::int64_t peak_resident_kib();

// Starts a new high-water mark from the current resident size where the
// system allows it; elsewhere the mark keeps counting from process start.
void reset_peak();

// Zeroed, committed pages of at least bytes, touched so that they are
// resident before measuring starts. Null when refused.
void* scratch(std::uint64_t bytes);

// Zeroed pages mapped but left untouched: they take address space at once
// and memory only where they are used. Null when refused.
void* untouched_scratch(std::uint64_t bytes);

// Gives scratch memory back to the system.
void release_scratch(void* memory, std::uint64_t bytes);

// Zeroed pages that a copy of the process made by run_in_copy shares with
// it: what the copy writes there, this process reads. Null when refused.
void* shared_scratch(std::uint64_t bytes);

// Runs body(context) in a copy of this process where the system can make
// one (a forked child on Linux), so that a crash there leaves this process
// alive; returns false when the copy died. Where it cannot, runs body here
// and returns true.
bool run_in_copy(void (*body)(void* context), void* context);

// Where the process's address space goes, as the system reports it: the
// free space between mappings, the largest free range, how many free ranges
// hold 64 KiB or more, and the committed bytes (the sum of committed
// regions under Windows; resident pages under Linux, which commits on
// first touch).
struct address_space {
    std::uint64_t free_bytes = 0;
    std::uint64_t largest_free = 0;
    std::uint32_t free_ranges = 0;
    std::uint64_t committed_bytes = 0;
};
inline constexpr std::uint64_t COUNTED_FREE_RANGE = 64u << 10;
address_space address_space_now();

// Reads a whole file into scratch memory; sets size. Null on failure.
void* read_file(const char* path, std::uint64_t& size);

// Runs body(index, context) on count new threads at once and waits for all.
using thread_body = void (*)(unsigned index, void* context);
bool run_threads(unsigned count, thread_body body, void* context);

// Gives up the processor while waiting on another thread.
void yield();

// Sleeps for a short while (tens of microseconds where the system allows,
// a clock tick elsewhere): a wait that costs no processor time.
void nap();

// Sleeps while word holds value, until another thread's wake_all on it or
// a millisecond at most (so that a waiter whose waker gave up looks again):
// a wait that costs next to no processor time however long it lasts. Where
// the system offers no such wait, one nap.
void sleep_while(const std::atomic<std::uint32_t>& word, std::uint32_t value);

// Wakes every thread asleep in sleep_while on word.
void wake_all(const std::atomic<std::uint32_t>& word);

// The processors this process may run on (its affinity mask, which a
// taskset restricts).
unsigned processor_count();

// User plus system time of the whole process so far, in nanoseconds.
std::uint64_t cpu_time_ns();

// The file the named function was loaded from, or an empty string.
const char* module_of(const char* function_name);

// Whether the named library is loaded in this process.
bool library_loaded(const char* file_name);

}  // namespace bench::sys
