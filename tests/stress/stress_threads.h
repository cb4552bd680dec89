// Threads and a mutex for the stress program on both platforms: the MinGW
// build uses the win32 thread model, which has no std::thread, so the native
// primitives stand behind one small interface. The mutex is the system's own
// so that thread checkers recognise it.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

namespace vellum::reliability {

using thread_body = void (*)(void* argument);

#if defined(_WIN32)

struct thread {
    HANDLE handle;
    thread_body body;
    void* argument;
};

inline DWORD WINAPI thread_trampoline(LPVOID raw) {
    thread* t = static_cast<thread*>(raw);
    t->body(t->argument);
    return 0;
}

inline bool start_thread(thread& t, thread_body body, void* argument) {
    t.body = body;
    t.argument = argument;
    t.handle = CreateThread(nullptr, 0, thread_trampoline, &t, 0, nullptr);
    return t.handle != nullptr;
}

inline void join_thread(thread& t) {
    WaitForSingleObject(t.handle, INFINITE);
    CloseHandle(t.handle);
}

inline void yield_thread() { SwitchToThread(); }

struct mutex {
    CRITICAL_SECTION section;
};

inline void mutex_create(mutex& m) { InitializeCriticalSection(&m.section); }
inline void mutex_delete(mutex& m) { DeleteCriticalSection(&m.section); }
inline void mutex_lock(mutex& m) { EnterCriticalSection(&m.section); }
inline void mutex_unlock(mutex& m) { LeaveCriticalSection(&m.section); }

#else

struct thread {
    pthread_t handle;
    thread_body body;
    void* argument;
};

inline void* thread_trampoline(void* raw) {
    thread* t = static_cast<thread*>(raw);
    t->body(t->argument);
    return nullptr;
}

inline bool start_thread(thread& t, thread_body body, void* argument) {
    t.body = body;
    t.argument = argument;
    return pthread_create(&t.handle, nullptr, thread_trampoline, &t) == 0;
}

inline void join_thread(thread& t) { pthread_join(t.handle, nullptr); }

inline void yield_thread() { sched_yield(); }

struct mutex {
    pthread_mutex_t handle;
};

inline void mutex_create(mutex& m) { pthread_mutex_init(&m.handle, nullptr); }
inline void mutex_delete(mutex& m) { pthread_mutex_destroy(&m.handle); }
inline void mutex_lock(mutex& m) { pthread_mutex_lock(&m.handle); }
inline void mutex_unlock(mutex& m) { pthread_mutex_unlock(&m.handle); }

#endif

}  // namespace vellum::reliability
