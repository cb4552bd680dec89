/* A program with no C runtime DLL: its allocator is its own, over the
 * process heap, as a statically linked runtime's is. */
#include <windows.h>

void* host_malloc(SIZE_T size) { return HeapAlloc(GetProcessHeap(), 0, size); }
void host_free(void* block) { HeapFree(GetProcessHeap(), 0, block); }

void __stdcall host_entry(void) {
    void* volatile block = host_malloc(64);
    host_free(block);
    ExitProcess(0);
}
