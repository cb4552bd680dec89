// The allocation trace format shared by the preload library (which records)
// and the benchmark harness (which replays).
//
// A trace file is an 8-byte magic "VNTRACE1" followed by fixed 12-byte
// little-endian records:
//
//   offset size field
//   0      4    block id: allocations number their blocks 1, 2, 3, ... in
//                the order they happen; a release names the id it frees
//   4      4    size in bytes (allocations; 0 for releases)
//   8      2    thread: 0 for the first thread seen, then 1, 2, ... in order
//                of first appearance
//   10     1    operation: 0 allocate, 1 release, 2 runtime
//   11     1    reserved, 0
//
// A resize is recorded as the allocation of a new id followed by the release
// of the old one; calloc and the aligned allocations as allocations. Releases
// of null are not recorded.
//
// A runtime record (Windows redirect only) tells of a C runtime DLL found in
// the process: id is its number in the redirect's table of known runtimes
// (products/redirect/runtime_table.cpp: 0 msvcrt.dll, 1 ucrtbase.dll, 2
// msvcr70.dll ... 8 msvcr120.dll, then the debug runtimes from 9
// msvcrtd.dll), size is 1 when its heap functions were diverted and 0 when
// it was left alone. Replays skip it.
#pragma once

#include <cstdint>

namespace vellum::trace {

inline constexpr char MAGIC[8] = {'V', 'N', 'T', 'R', 'A', 'C', 'E', '1'};

enum class operation : std::uint8_t { allocate = 0, release = 1, runtime = 2 };

struct record {
    std::uint32_t id;
    std::uint32_t size;
    std::uint16_t thread;
    std::uint8_t op;
    std::uint8_t reserved;
};

static_assert(sizeof(record) == 12, "trace records are 12 bytes");

}  // namespace vellum::trace
