/* A program with no C runtime DLL: its allocator is its own, over the
 * process heap, as a statically linked runtime's is; WITH_PLUGIN, it also
 * imports a DLL on msvcr100.dll. */
#include <windows.h>

void* host_malloc(SIZE_T size) { return HeapAlloc(GetProcessHeap(), 0, size); }
void host_free(void* block) { HeapFree(GetProcessHeap(), 0, block); }

#ifdef WITH_PLUGIN
/* A DLL of its own on a runtime DLL, never called. */
__declspec(dllimport) void* plugin_allocate(SIZE_T size);
static volatile int never;
#endif

void __stdcall host_entry(void) {
    void* volatile block = host_malloc(64);
    host_free(block);
#ifdef WITH_PLUGIN
    if (never) {
        plugin_allocate(8);
    }
#endif
    ExitProcess(0);
}
