/* VellumNew-redirect.dll: the C runtime's heap functions, process-wide, served
 * by VellumNew's heap. A program that lists the DLL among its imports (link
 * it with libVellumNew-redirect.dll.a) or that is started by vellum-run.exe
 * runs on it from before main. The heap's figures come from
 * vellum_malloc_statistics, declared in VellumNewStatistics.h. */
#ifndef VELLUMNEW_REDIRECT_H
#define VELLUMNEW_REDIRECT_H

#if defined(VELLUM_REDIRECT_BUILDING)
#define VELLUM_REDIRECT_API
#else
#define VELLUM_REDIRECT_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the heap functions of the calling module's C runtime reach
 * VellumNew's heap: every runtime DLL the module imports is diverted (the
 * calling module is the one the call returns to). 0 when
 * they stay with the runtime: VELLUM_REDIRECT=0, a runtime left alone (a
 * debug runtime, or one that could not be diverted), or a module with its
 * runtime linked into it. */
VELLUM_REDIRECT_API int vellum_redirect_active(void);

/* One C runtime DLL of the process, as the redirect found it. */
typedef struct VellumRedirectRuntime {
    char name[32];   /* "msvcr100.dll" */
    int diverted;    /* 1 when its heap functions reach VellumNew's heap */
    char reason[64]; /* why it is left alone; empty when diverted */
} VellumRedirectRuntime;

/* Writes up to capacity entries into out, one per runtime the redirect found
 * (diverted or left alone), in the order found; returns how many there are,
 * which may be more than capacity. */
VELLUM_REDIRECT_API unsigned vellum_redirect_runtimes(VellumRedirectRuntime* out, unsigned capacity);

/* 1 when block (a live block or null) comes from VellumNew's heap, 0 when it
 * belongs to a runtime's own heap. */
VELLUM_REDIRECT_API int vellum_redirect_owns(const void* block);

#ifdef __cplusplus
}
#endif

#endif
