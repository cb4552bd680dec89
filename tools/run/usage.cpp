#include "tools/run/usage.h"

namespace vellum_run {

const wchar_t* usage_text() {
    return L"usage: vellum-run.exe PROGRAM [ARGUMENTS...]\r\n"
           L"Starts a 32-bit PROGRAM with VellumNew-redirect.dll (from this launcher's folder, or the\r\n"
           L"file that VELLUM_REDIRECT_DLL names) loaded before any of the program's own code runs,\r\n"
           L"and returns the program's exit code. PROGRAM is found as CreateProcess finds it (PATH,\r\n"
           L"\".exe\" added); ARGUMENTS reach it exactly; standard handles and the environment are\r\n"
           L"inherited. When vellum-run ends, so does the program.\r\n"
           L"Exit codes of its own: 122 no program named, 123 the program could not be started,\r\n"
           L"124 the library failed to load in the program, 125 the library is missing or not a\r\n"
           L"32-bit DLL, 126 PROGRAM is not a 32-bit Windows program, 127 PROGRAM not found.\r\n";
}

}  // namespace vellum_run
