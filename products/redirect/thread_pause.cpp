/*
 * Suspends the other threads, corrects the instruction pointer of those caught in overwritten
 * code, and resumes them. The calls belong together in that order: pausing fills a static list of
 * open handles, moving walks it, and resuming closes the handles and empties it.
 */
#include "products/redirect/thread_pause.h"

#include <windows.h>
// tlhelp32.h needs windows.h first.
#include <tlhelp32.h>

namespace vellum::redirect {

namespace {

constexpr DWORD PAUSE_ACCESS = THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT;
constexpr DWORD SUSPEND_FAILED = static_cast<DWORD>(-1);

// Static storage, because a thread already suspended may hold the heap's lock and an allocation
// would then wait forever.
HANDLE paused[MOST_PAUSED_THREADS];
int paused_count;

void pause_thread(DWORD id) {
    if (paused_count == MOST_PAUSED_THREADS) {
        return;
    }
    HANDLE thread = OpenThread(PAUSE_ACCESS, FALSE, id);
    if (thread == nullptr) {
        return;
    }
    if (SuspendThread(thread) == SUSPEND_FAILED) {
        CloseHandle(thread);
        return;
    }
    paused[paused_count++] = thread;
}

// The stub address that stands for eip when eip lies among the moved
// instructions of a diversion, else 0.
DWORD moved_eip(DWORD eip, const entry_diversion* diversions, int count) {
    for (int i = 0; i < count; ++i) {
        const auto entry = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(diversions[i].plan.entry));
        // With an entry at 0x1000 and a moved_length of 5, an eip of 0x1002 becomes stub + 2,
        // while 0x1005 is past the moved code and stays. This needs the stub to hold the
        // instructions at the same offsets.
        if (eip >= entry && eip < entry + diversions[i].plan.moved_length) {
            return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(diversions[i].stub)) + (eip - entry);
        }
    }
    return 0;
}

}  // namespace

int pause_other_threads() {
    paused_count = 0;
    // A thread snapshot covers the whole system whatever process id is passed, hence the owner
    // test in the loop.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    const DWORD process = GetCurrentProcessId();
    const DWORD self = GetCurrentThreadId();
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self) {
            pause_thread(entry.th32ThreadID);
        }
        entry.dwSize = sizeof entry;
    }
    CloseHandle(snapshot);
    return paused_count;
}

int move_paused_threads(const entry_diversion* diversions, int count) {
    int moved = 0;
    for (int t = 0; t < paused_count; ++t) {
        CONTEXT context{};
        // Limits both the read and the write back to the control registers, Eip among them.
        context.ContextFlags = CONTEXT_CONTROL;
        if (GetThreadContext(paused[t], &context) == 0) {
            continue;
        }
        const DWORD eip = moved_eip(context.Eip, diversions, count);
        if (eip != 0) {
            context.Eip = eip;
            moved += SetThreadContext(paused[t], &context) != 0 ? 1 : 0;
        }
    }
    return moved;
}

void resume_other_threads() {
    for (int t = 0; t < paused_count; ++t) {
        // Undoes just the one suspension made here; a thread that something else had suspended as
        // well stays suspended.
        ResumeThread(paused[t]);
        CloseHandle(paused[t]);
    }
    paused_count = 0;
}

}  // namespace vellum::redirect
