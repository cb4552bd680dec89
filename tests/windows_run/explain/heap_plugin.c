/* A DLL of a program's own that allocates on the process heap through
 * ntdll, as code written against the native API does; it also exports a
 * function with a long name, which its host imports. */
#include <windows.h>
#include <winternl.h>

#include "long_name.h"

__declspec(dllexport) int LONG_NAME(void) { return 0; }

__declspec(dllexport) void* heap_plugin_allocate(SIZE_T size) {
    return RtlAllocateHeap(GetProcessHeap(), 0, size);
}

__declspec(dllexport) void heap_plugin_free(void* block) { RtlFreeHeap(GetProcessHeap(), 0, block); }
