// A library that does nothing when loaded: vellum-run.exe's own cost, apart
// from whatever a real library does at load time.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
