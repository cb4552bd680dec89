// What --explain says of a program's address space on each kind of system:
// the whole 4 GiB (WOW64, Wine on a 64-bit kernel), a 32-bit system started
// with a larger user space, and one with the standard 2 GiB, each for a
// program with and without the large-address-aware mark.
#include <cstdio>
#include <string>

#include "products/run-windows/address_space.h"

namespace {

struct Case {
    const char* what;
    bool large_address_aware;
    unsigned large_aware_mib;
    const wchar_t* present[3];
    const wchar_t* absent[2];
};

constexpr const wchar_t* LINK_OPTION = L"-Wl,--large-address-aware (MinGW)";
constexpr const wchar_t* HEDGE = L"2 GiB (3 GiB if the system is started with a larger user space)";

const Case CASES[] = {
    {"marked, whole space",
     true,
     vellum_run::WHOLE_SPACE_MIB,
     {L"Address space: 4 GiB: p.exe is large-address-aware", L"a 64-bit system (or Wine on a 64-bit kernel)"},
     {LINK_OPTION, HEDGE}},
    {"plain, whole space",
     false,
     vellum_run::WHOLE_SPACE_MIB,
     {L"Address space: 2 GiB: p.exe is not large-address-aware", L"it would have 4 GiB here", LINK_OPTION},
     {HEDGE}},
    {"marked, 32-bit system with a larger user space",
     true,
     3072,
     {L"Address space: 3 GiB: p.exe is large-address-aware", L"this 32-bit system is started with a larger"},
     {LINK_OPTION, L"64-bit"}},
    {"marked, 32-bit system with 2.5 GiB of user space",
     true,
     2560,
     {L"Address space: 2560 MiB: p.exe is large-address-aware"},
     {LINK_OPTION, HEDGE}},
    {"plain, 32-bit system with a larger user space",
     false,
     3072,
     {L"Address space: 2 GiB: p.exe is not large-address-aware", L"it would have 3 GiB here", LINK_OPTION},
     {HEDGE}},
    {"marked, 32-bit system",
     true,
     vellum_run::STANDARD_SPACE_MIB,
     {L"Address space: 2 GiB (3 GiB if the system is started with a larger user space): p.exe is "
      L"large-address-aware",
      L"on a 32-bit system"},
     {LINK_OPTION, L"4 GiB"}},
    {"plain, 32-bit system",
     false,
     vellum_run::STANDARD_SPACE_MIB,
     {L"Address space: 2 GiB: p.exe is not large-address-aware", L"it would have 2 GiB (3 GiB if the system",
      L"editbin /LARGEADDRESSAWARE"},
     {L"4 GiB"}},
};

}  // namespace

int main() {
    int failures = 0;
    for (const Case& c : CASES) {
        const std::wstring text =
            vellum_run::address_space_text("p.exe", c.large_address_aware, c.large_aware_mib);
        for (const wchar_t* wanted : c.present) {
            if (wanted != nullptr && text.find(wanted) == std::wstring::npos) {
                std::printf("FAIL: %s: lacks '%ls' in:\n%ls", c.what, wanted, text.c_str());
                ++failures;
            }
        }
        for (const wchar_t* unwanted : c.absent) {
            if (unwanted != nullptr && text.find(unwanted) != std::wstring::npos) {
                std::printf("FAIL: %s: has '%ls' in:\n%ls", c.what, unwanted, text.c_str());
                ++failures;
            }
        }
    }
    if (failures > 0) {
        return 1;
    }
    std::puts("address space wording checked");
    return 0;
}
