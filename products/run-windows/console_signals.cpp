#include "products/run-windows/console_signals.h"

#include <windows.h>

namespace vellum_run {
namespace {

volatile LONG program_running = 0;

BOOL WINAPI on_console_signal(DWORD) { return program_running != 0 ? TRUE : FALSE; }

}  // namespace

// A handler, not SetConsoleCtrlHandler(NULL, TRUE): ignoring the signals
// that way would be inherited by the program.
void handle_console_signals() { SetConsoleCtrlHandler(on_console_signal, TRUE); }

void program_started() { InterlockedExchange(&program_running, 1); }

}  // namespace vellum_run
