/* A DLL on another C runtime than the program that imports it. */
#include <stdlib.h>

__declspec(dllexport) void* plugin_allocate(size_t size) { return malloc(size); }
