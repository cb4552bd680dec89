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
