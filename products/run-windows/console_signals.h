#pragma once

namespace vellum_run {

// Ctrl-C and Ctrl-Break reach every process on the console. Until the
// program runs, they end the launcher (and with it the suspended program);
// once it runs, the launcher leaves the decision to the program and keeps
// waiting for its exit code.
void handle_console_signals();
void program_started();

}  // namespace vellum_run
