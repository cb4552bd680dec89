#pragma once

#include <string>

namespace vellum_run {

// The standard user address space of a 32-bit program, and the whole of it.
constexpr unsigned STANDARD_SPACE_MIB = 2048;
constexpr unsigned WHOLE_SPACE_MIB = 4096;

// The user address space, in MiB, that this system gives a 32-bit program
// marked large-address-aware: measured when this process is such a program
// itself, else told by IsWow64Process (the whole 4 GiB under WOW64; on a
// 32-bit system, the standard 2 GiB, which a larger user space at start-up
// would change).
unsigned large_aware_space_mib();

// The explanation's lines on the address space of program, whose image is
// or is not marked large-address-aware, on a system that gives a marked
// program large_aware_mib.
std::wstring address_space_text(const std::string& program, bool large_address_aware,
                                unsigned large_aware_mib);

}  // namespace vellum_run
