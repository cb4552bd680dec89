// The allocators under test, each a pair of static functions, so that the
// workloads call them directly as a host program would.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "include/VellumNew.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace bench {

struct vellum_allocator {
    static void* allocate(std::uint32_t size) { return dlmalloc(size); }
    static void release(void* block) { dlfree(block); }
};

// The C library's malloc, or whichever malloc a preloaded library puts in
// its place (jemalloc, mimalloc, tcmalloc).
struct c_allocator {
    static void* allocate(std::uint32_t size) { return std::malloc(size); }
    static void release(void* block) { std::free(block); }
};

#if defined(_WIN32)
// The process heap, looked up once before main runs.
inline const HANDLE process_heap = GetProcessHeap();

struct process_heap_allocator {
    static void* allocate(std::uint32_t size) { return HeapAlloc(process_heap, 0, size); }
    static void release(void* block) { HeapFree(process_heap, 0, block); }
};
#endif

}  // namespace bench
