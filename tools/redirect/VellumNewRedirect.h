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

/* 1 when the runtime's heap functions reach VellumNew's heap, 0 when they
 * stay with the runtime (VELLUM_REDIRECT=0, or a runtime that could not be
 * diverted). */
VELLUM_REDIRECT_API int vellum_redirect_active(void);

/* 1 when block (a live block or null) comes from VellumNew's heap, 0 when it
 * belongs to a runtime's own heap. */
VELLUM_REDIRECT_API int vellum_redirect_owns(const void* block);

#ifdef __cplusplus
}
#endif

#endif
