// Finds a runtime that the process loads after the redirect started, and
// diverts it or records it left alone, from the loader's own notification
// (ntdll's LdrRegisterDllNotification, looked up at run time): it comes after
// the module is mapped and before any of its code has run.
#pragma once

namespace vellum::redirect {

// False when the system has no such notification.
bool watch_loaded_modules();

}  // namespace vellum::redirect
