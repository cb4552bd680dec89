/* A library that the program loads later with LoadLibrary, built once over
 * msvcrt and once over ucrtbase: its blocks come from its runtime's
 * functions, and it takes back blocks that the program made. */
#include <malloc.h>
#include <stdlib.h>
#include <windows.h>

__declspec(dllexport) void* library_allocate(size_t size) { return malloc(size); }

__declspec(dllexport) void* library_resize(void* block, size_t size) { return realloc(block, size); }

__declspec(dllexport) size_t library_size(void* block) { return _msize(block); }

__declspec(dllexport) void library_release(void* block) { free(block); }

__declspec(dllexport) void* library_allocate_aligned(size_t size, size_t alignment) {
    return _aligned_malloc(size, alignment);
}

__declspec(dllexport) void library_release_aligned(void* block) { _aligned_free(block); }

#if defined(HANDOFF_UCRT)
/* Only the universal runtime has these two; the MinGW headers declare the
 * second for newer msvcrt versions only. */
size_t __cdecl _aligned_msize(void* block, size_t alignment, size_t offset);

__declspec(dllexport) void* library_recalloc(void* block, size_t count, size_t size) {
    return _recalloc(block, count, size);
}

__declspec(dllexport) size_t library_aligned_size(void* block, size_t alignment) {
    return _aligned_msize(block, alignment, 0);
}
#endif

/* Built without the runtime's start-up code: the entry point is this. */
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return TRUE;
}
