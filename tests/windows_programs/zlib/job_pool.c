/*
 * Spreads job indexes over at most sixteen Windows threads that draw from one shared counter. The
 * pool lives on the stack of job_pool_run, which therefore waits for the started threads to end
 * before it returns. A thread that fails to start ends the starting loop, while those already
 * going still work through the list.
 */
#include "job_pool.h"

#include <stdio.h>
#include <windows.h>

#define MAX_WORKERS 16u

typedef struct job_pool {
    volatile LONG next;
    LONG count;
    job_function run;
    void* context;
} job_pool;

static DWORD WINAPI worker(LPVOID parameter) {
    job_pool* pool = (job_pool*)parameter;
    for (;;) {
        /* The increment is atomic and returns the new value, so taking one off gives the first
           caller 0 and no two workers the same job. */
        LONG index = InterlockedIncrement(&pool->next) - 1;
        if (index >= pool->count) return 0;
        pool->run(pool->context, (size_t)index);
    }
}

bool job_pool_run(size_t count, unsigned threads, job_function run, void* context) {
    job_pool pool = {.next = 0, .count = (LONG)count, .run = run, .context = context};
    HANDLE handles[MAX_WORKERS];
    if (threads > MAX_WORKERS) threads = MAX_WORKERS;
    unsigned started = 0;
    DWORD error = 0;
    for (; started < threads; ++started) {
        handles[started] = CreateThread(NULL, 0, worker, &pool, 0, NULL);
        if (!handles[started]) {
            error = GetLastError();
            break;
        }
    }
    /* Jobs that a missing thread would have taken go to the others. */
    if (started > 0) WaitForMultipleObjects(started, handles, TRUE, INFINITE);
    for (unsigned i = 0; i < started; ++i) CloseHandle(handles[i]);
    if (started < threads) {
        fprintf(stderr, "zlib host: started %u of %u threads (error %lu)\n", started, threads, error);
        return false;
    }
    return true;
}
