// The DLL's entry point: the linker makes DllMain itself the entry, so no
// other code runs at load or unload. Process attach creates heap_lock and
// process detach deletes it; thread notifications change nothing.
#include <windows.h>

#include "entry/heap_lock.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            vellum::module_attach();
            break;
        case DLL_PROCESS_DETACH:
            vellum::module_detach();
            break;
        default:
            break;
    }
    return TRUE;
}
