/* A C host of VellumNew.dll, linked through VellumNew.h and the MinGW import
 * library. DllRegisterServer and DllUnregisterServer stay out of import
 * libraries, so the host finds them at run time as regsvr32 does. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "VellumNew.h"

typedef HRESULT(WINAPI* register_fn)(void);

static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        ++failures;
        printf("FAILED: %s\n", what);
    }
}

static const unsigned int sizes[] = {1, 24, 200, 5000, 70000, 400000};
#define SIZE_COUNT (sizeof sizes / sizeof sizes[0])

int main(void) {
    void* blocks[SIZE_COUNT];
    for (size_t i = 0; i < SIZE_COUNT; ++i) {
        blocks[i] = dlmalloc(sizes[i]);
        check(blocks[i] != NULL, "dlmalloc gives a block");
        if (blocks[i] != NULL) {
            memset(blocks[i], (int)i, sizes[i]);
        }
    }
    for (size_t i = 0; i < SIZE_COUNT; ++i) {
        const unsigned char* bytes = (const unsigned char*)blocks[i];
        check(bytes == NULL || (bytes[0] == i && bytes[sizes[i] - 1] == i), "blocks keep their contents");
        dlfree(blocks[i]);
    }
    dlfree(NULL);

    errno = 0;
    check(dlmalloc(0xFFFFFFFFu) == NULL && errno == ENOMEM, "an impossible request fails with ENOMEM");

    HMODULE module = GetModuleHandleA("VellumNew.dll");
    check(module != NULL, "VellumNew.dll is loaded with the program");
    if (module != NULL) {
        register_fn reg = (register_fn)(void (*)(void))GetProcAddress(module, "DllRegisterServer");
        register_fn unreg = (register_fn)(void (*)(void))GetProcAddress(module, "DllUnregisterServer");
        check(reg != NULL && reg() == S_OK, "DllRegisterServer returns S_OK");
        check(unreg != NULL && unreg() == S_OK, "DllUnregisterServer returns S_OK");
    }

    if (failures != 0) {
        printf("%d checks failed\n", failures);
        return 1;
    }
    printf("C host: all checks passed\n");
    return 0;
}
