/* A program on msvcrt.dll importing a DLL on another runtime. */
#include <stdio.h>
#include <stdlib.h>

__declspec(dllimport) void* plugin_allocate(size_t size);

int main(int argc, char** argv) {
    (void)argv;
    /* Never called: the import is what the test looks at. */
    if (argc > 100) {
        free(plugin_allocate(8));
    }
    puts("plugin host");
    return 0;
}
