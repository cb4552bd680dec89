/* A program on msvcrt that also allocates on the process heap itself, with
 * HeapAlloc and HeapReAlloc, and imports a DLL of its own that does the same
 * through ntdll (and a function of a long name from it). */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "long_name.h"

__declspec(dllimport) int LONG_NAME(void);
__declspec(dllimport) void* heap_plugin_allocate(SIZE_T size);
__declspec(dllimport) void heap_plugin_free(void* block);

int main(void) {
    HANDLE heap = GetProcessHeap();
    void* block = HeapAlloc(heap, 0, 32);
    void* grown = block == NULL ? NULL : HeapReAlloc(heap, 0, block, 64);
    HeapFree(heap, 0, grown != NULL ? grown : block);
    void* from_plugin = heap_plugin_allocate(16);
    heap_plugin_free(from_plugin);
    void* volatile from_runtime = malloc(16);
    free(from_runtime);
    puts("heap host ran");
    return LONG_NAME();
}
