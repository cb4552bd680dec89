/* A program that imports twenty DLLs of the system besides its runtime,
 * for the time --explain takes over a large module graph. */
/* winsock2.h must come before windows.h, and windows.h before the rest. */
/* clang-format off */
#include <winsock2.h>
#include <windows.h>
/* clang-format on */

#include <commctrl.h>
#include <commdlg.h>
#include <iphlpapi.h>
#include <lm.h>
#include <mmsystem.h>
#include <objbase.h>
#include <rpc.h>
#include <setupapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wincrypt.h>
#include <wininet.h>
#include <winspool.h>
#define SECURITY_WIN32
#include <security.h>
#include <stdio.h>

/* Referenced, never called: the imports are what counts. A table of
 * addresses needs the conversion that ISO C leaves to the platform. */
#pragma GCC diagnostic ignored "-Wpedantic"
void* const volatile imported[] = {
    (void*)MessageBeep,
    (void*)GetStockObject,
    (void*)GetUserNameA,
    (void*)SHGetFolderPathA,
    (void*)CoInitialize,
    (void*)SysAllocString,
    (void*)InitCommonControls,
    (void*)CommDlgExtendedError,
    (void*)WSAGetLastError,
    (void*)timeGetTime,
    (void*)GetFileVersionInfoSizeA,
    (void*)PathFileExistsA,
    (void*)CertOpenSystemStoreA,
    (void*)SetupCloseInfFile,
    (void*)GetDefaultPrinterA,
    (void*)ImmGetContext,
    (void*)UuidCreate,
    (void*)GetUserNameExA,
    (void*)NetApiBufferFree,
    (void*)InternetCheckConnectionA,
    (void*)GetNumberOfInterfaces,
};

int main(void) {
    printf("%u imports\n", (unsigned)(sizeof imported / sizeof imported[0]));
    return 0;
}
