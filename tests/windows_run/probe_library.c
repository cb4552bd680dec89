// A library for the launcher to load: at process attach it notes whether
// the program's main had already started (the program sets a variable as
// its first act). Built a second time with PROBE_REFUSE, whose DllMain
// returns FALSE, so that LoadLibrary fails.
#include <windows.h>

#include "probe_names.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH) {
        return TRUE;
    }
#ifdef PROBE_REFUSE
    return FALSE;
#else
    const BOOL main_started = GetEnvironmentVariableW(PROBE_MAIN_STARTED, NULL, 0) != 0;
    SetEnvironmentVariableW(PROBE_LIBRARY_STATE, main_started ? L"after-main" : L"before-main");
    return TRUE;
#endif
}
