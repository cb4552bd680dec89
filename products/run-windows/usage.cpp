#include "products/run-windows/usage.h"

namespace vellum_run {

const wchar_t* usage_text() {
    return L"usage: vellum-run.exe PROGRAM [ARGUMENTS...]\r\n"
           L"       vellum-run.exe --explain PROGRAM\r\n"
           L"Starts a 32-bit PROGRAM with VellumNew-redirect.dll (from this launcher's folder, or the\r\n"
           L"file that VELLUM_REDIRECT_DLL names) loaded before any of the program's own code runs,\r\n"
           L"and returns the program's exit code. PROGRAM is found as CreateProcess finds it (PATH,\r\n"
           L"\".exe\" added); ARGUMENTS reach it exactly; standard handles and the environment are\r\n"
           L"inherited. When vellum-run ends, so does the program.\r\n"
           L"--explain prints, without running PROGRAM, the address space it will have (2 GiB, more\r\n"
           L"if its image is large-address-aware), the C runtimes that it and the DLLs it imports link\r\n"
           L"(found as the loader finds them), whether each will be diverted or left alone, and which\r\n"
           L"of its own modules call the system's heap (HeapAlloc, RtlAllocateHeap) themselves: those\r\n"
           L"blocks stay on the process heap.\r\n"
           L"VELLUM_REPORT=1 has the redirect print its figures on standard error at the program's exit\r\n"
           L"(VELLUM_REPORT=FILE writes them to FILE).\r\n"
           L"Exit codes of its own: 121 (--explain) PROGRAM is not a PE file, 122 no program named,\r\n"
           L"123 the program could not be started, 124 the library failed to load in the program,\r\n"
           L"125 the library is missing or not a 32-bit DLL, 126 PROGRAM is not a 32-bit Windows\r\n"
           L"program, 127 PROGRAM not found.\r\n";
}

}  // namespace vellum_run
