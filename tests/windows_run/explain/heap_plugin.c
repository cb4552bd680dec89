/* A DLL of a program's own that allocates on the process heap through
 * ntdll, as code written against the native API does. */
#include <windows.h>
#include <winternl.h>

__declspec(dllexport) void* heap_plugin_allocate(SIZE_T size) {
    return RtlAllocateHeap(GetProcessHeap(), 0, size);
}

__declspec(dllexport) void heap_plugin_free(void* block) { RtlFreeHeap(GetProcessHeap(), 0, block); }
