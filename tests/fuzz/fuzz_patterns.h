// Block patterns for the fuzzer, sampled in large blocks and compiled without
// coverage instrumentation: filling and checking megabytes of pattern would
// otherwise dominate every run and feed the fuzzer nothing about the heap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellum::reliability {

void fuzz_fill_pattern(void* block, std::size_t size, std::uint32_t id);

// Offset of the first wrong byte, or size when the block is intact.
std::size_t fuzz_check_pattern(const void* block, std::size_t size, std::uint32_t id);

}  // namespace vellum::reliability
