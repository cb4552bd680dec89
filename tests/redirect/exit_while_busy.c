/* A program on the redirect that returns from main while four threads are
 * still allocating and freeing: the exit ends them wherever they are, perhaps
 * inside a heap call, and must still end the process with main's exit code
 * (the heap walk at exit runs, or says it is skipped when an ended thread
 * held the heap lock), without waiting. */
#include <stdlib.h>
#include <windows.h>

#include "VellumNewRedirect.h"

#define THREADS 4
#define ROUNDS 20000

static volatile LONG rounds[THREADS];

static DWORD WINAPI churn(LPVOID argument) {
    volatile LONG* mine = argument;
    for (unsigned x = 1;; x = x * 1103515245u + 12345u) {
        void* small = malloc(16 + x % 200);
        void* large = malloc(4000 + x % 100000);
        free(small);
        free(large);
        InterlockedIncrement(mine);
    }
    return 0;
}

int main(void) {
    if (!vellum_redirect_active()) {
        return 1;
    }
    for (int t = 0; t < THREADS; t++) {
        CloseHandle(CreateThread(NULL, 0, churn, (LPVOID)&rounds[t], 0, NULL));
    }
    for (int t = 0; t < THREADS; t++) {
        while (rounds[t] < ROUNDS) {
            Sleep(1);
        }
    }
    return 0;
}
