// Helpers for tests of the preload functions, which serve every allocation
// of the test program itself.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <sstream>
#include <vector>

#include "entry/heap_lock.h"
#include "heap/heap_check.h"
#include "heap/heap_state.h"

namespace vellum::preload::test {

// Programs expect every block aligned for max_align_t, and the heap under
// the preload functions is built for that alignment.
static_assert(CHUNK_ALIGNMENT == alignof(std::max_align_t), "the preload heap is 16-aligned");

// The walk over the process's heap with the given blocks checked as live,
// each of them aligned for max_align_t. The test program allocates elsewhere
// too, so the list is never complete.
inline ::testing::AssertionResult heap_consistent(const std::vector<void*>& live = {}) {
    for (const void* p : live) {
        if (reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t) != 0) {
            return ::testing::AssertionFailure() << "block " << p << " is not aligned for max_align_t";
        }
    }
    std::vector<const void*> blocks(live.begin(), live.end());
    platform::lock_enter(heap_lock);
    const heap_check_result r = check_heap(blocks.data(), static_cast<int>(blocks.size()), false);
    platform::lock_leave(heap_lock);
    if (r.ok) {
        return ::testing::AssertionSuccess();
    }
    std::ostringstream where;
    where << std::hex << r.address;
    return ::testing::AssertionFailure() << r.broken << " at 0x" << where.str();
}

inline bool is_mapped(const void* p) { return (chunk_of(const_cast<void*>(p))->size_word & IS_MAPPED) != 0; }

inline std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

inline unsigned char pattern_byte(std::size_t i, unsigned seed) {
    return static_cast<unsigned char>((i * 131u + seed * 7u + 1u) & 0xFF);
}

inline void fill(void* p, std::size_t n, unsigned seed) {
    auto* bytes = static_cast<unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = pattern_byte(i, seed);
    }
}

inline bool holds_pattern(const void* p, std::size_t n, unsigned seed) {
    const auto* bytes = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] != pattern_byte(i, seed)) {
            return false;
        }
    }
    return true;
}

// Exit codes of run_in_child.
inline constexpr int CHILD_PASSED = 0;
inline constexpr int CHILD_FAILED = 1;
// A child that has not finished by then is taken to be stuck.
inline constexpr unsigned CHILD_TIME_LIMIT_SECONDS = 30;

// Runs body in a forked child, which exits with CHILD_PASSED when body
// returns true; returns the child's wait status.
inline int run_in_child(const std::function<bool()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(CHILD_TIME_LIMIT_SECONDS);
        _exit(body() ? CHILD_PASSED : CHILD_FAILED);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
}

inline bool child_passed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == CHILD_PASSED; }

}  // namespace vellum::preload::test
