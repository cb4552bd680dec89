// How much address space a 32-bit program has: 2 GiB unless its image is
// marked large-address-aware, and then what the system gives such a program.
#include "products/run-windows/address_space.h"

#include <windows.h>

#include <cstdint>

namespace vellum_run {
namespace {

constexpr uint64_t BYTES_PER_MIB = uint64_t{1} << 20;
constexpr unsigned MIB_PER_GIB = 1024;
// The most that a 32-bit system started with a larger user space gives.
constexpr unsigned LARGER_SPACE_MIB = 3072;

bool this_image_large_aware() {
    // This process's own image, mapped by the loader: its headers are sound.
    const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    return (nt->FileHeader.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE) != 0;
}

std::wstring space_name(unsigned mib) {
    return mib % MIB_PER_GIB == 0 ? std::to_wstring(mib / MIB_PER_GIB) + L" GiB"
                                  : std::to_wstring(mib) + L" MiB";
}

// A 32-bit system that gives the standard space may give more once started
// with a larger user space: the explanation cannot tell which it will be.
std::wstring marked_space(unsigned large_aware_mib) {
    if (large_aware_mib > STANDARD_SPACE_MIB) {
        return space_name(large_aware_mib);
    }
    return space_name(STANDARD_SPACE_MIB) + L" (" + space_name(LARGER_SPACE_MIB) +
           L" if the system is started with a larger user space)";
}

const wchar_t* why_marked_space(unsigned large_aware_mib) {
    if (large_aware_mib >= WHOLE_SPACE_MIB) {
        return L"and a 64-bit system (or Wine on a 64-bit kernel) gives such a program the whole 4 GiB";
    }
    if (large_aware_mib > STANDARD_SPACE_MIB) {
        return L"and this 32-bit system is started with a larger user space";
    }
    return L"on a 32-bit system";
}

}  // namespace

unsigned large_aware_space_mib() {
    if (this_image_large_aware()) {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        const uint64_t top = reinterpret_cast<uintptr_t>(info.lpMaximumApplicationAddress) + uint64_t{1};
        return static_cast<unsigned>((top + BYTES_PER_MIB - 1) / BYTES_PER_MIB);
    }
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64 ? WHOLE_SPACE_MIB : STANDARD_SPACE_MIB;
}

std::wstring address_space_text(const std::string& program, bool large_address_aware,
                                unsigned large_aware_mib) {
    const std::wstring name(program.begin(), program.end());
    if (large_address_aware) {
        return L"Address space: " + marked_space(large_aware_mib) + L": " + name +
               L" is large-address-aware (IMAGE_FILE_LARGE_ADDRESS_AWARE),\r\n  " +
               why_marked_space(large_aware_mib) + L"\r\n";
    }
    return L"Address space: " + space_name(STANDARD_SPACE_MIB) + L": " + name +
           L" is not large-address-aware (no IMAGE_FILE_LARGE_ADDRESS_AWARE in its header);\r\n"
           L"  marked so, it would have " +
           marked_space(large_aware_mib) +
           L" here: link it with -Wl,--large-address-aware (MinGW)\r\n"
           L"  or /LARGEADDRESSAWARE (the Microsoft linker), or mark the built program with\r\n"
           L"  editbin /LARGEADDRESSAWARE\r\n";
}

}  // namespace vellum_run
