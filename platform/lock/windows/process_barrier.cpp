// Windows documents FlushProcessWriteBuffers as this barrier. Wine 8 has it
// as a stub that orders nothing, so under Wine (ntdll exports
// wine_get_version) the barrier lowers the protection of a committed,
// touched page of its own and raises it again: the host system must then
// invalidate the page's translations on every processor the process runs on,
// and the interrupt that does it serialises each of them.
#include "platform/lock/windows/process_barrier.h"

#include <windows.h>

namespace vellum::platform {

namespace {

constexpr unsigned PAGE_BYTES = 4096;

// A page of the image's zeroed data, so that no reservation is added to the
// process's address space; nothing else shares it.
alignas(PAGE_BYTES) volatile char barrier_page[PAGE_BYTES];

bool running_under_wine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool flip_page_protection() {
    void* page = const_cast<char*>(barrier_page);
    DWORD before = 0;
    if (!VirtualProtect(page, PAGE_BYTES, PAGE_READONLY, &before)) {
        return false;
    }
    const bool raised = VirtualProtect(page, PAGE_BYTES, PAGE_READWRITE, &before) != 0;
    // Touched again, so that the next lowering has a present page to change.
    barrier_page[0] = static_cast<char>(barrier_page[0] + 1);
    return raised;
}

}  // namespace

bool process_barrier_ready(bool& page_barrier) {
    page_barrier = running_under_wine();
    if (!page_barrier) {
        return true;
    }
    const bool page_aligned = (reinterpret_cast<UINT_PTR>(barrier_page) & (PAGE_BYTES - 1)) == 0;
    barrier_page[0] = 1;
    return page_aligned && flip_page_protection();
}

void issue_process_barrier(bool page_barrier) {
    if (page_barrier) {
        flip_page_protection();
    } else {
        FlushProcessWriteBuffers();
    }
}

}  // namespace vellum::platform
