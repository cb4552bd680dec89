/* VellumNew: a boundary-tag heap allocator for 32-bit processes.
 *
 * dlmalloc and dlfree serve blocks from VellumNew's own heap, one process-wide
 * lock around every call. VellumNew, VellumDelete and VellumSetNewHandler
 * allocate from the C runtime's heap with the retry-through-a-handler rule of
 * an operator new; the two services share no memory, so a block goes back
 * through the service that gave it out.
 */
#ifndef VELLUMNEW_H
#define VELLUMNEW_H

#include <stddef.h>

#if defined(_WIN32)
#if defined(VELLUMNEW_BUILDING)
/* The module definition file lists the DLL's exports and their names. */
#define VELLUMNEW_API
#else
#define VELLUMNEW_API __declspec(dllimport)
#endif
#define VELLUMNEW_STDCALL __stdcall
#else
#if defined(VELLUMNEW_BUILDING)
#define VELLUMNEW_API __attribute__((visibility("default")))
#else
#define VELLUMNEW_API
#endif
#define VELLUMNEW_STDCALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Returns an 8-aligned block of at least size bytes, or null with errno set
 * to ENOMEM. */
VELLUMNEW_API void* dlmalloc(unsigned int size);

/* Releases a block that dlmalloc returned; null is accepted and ignored. */
VELLUMNEW_API void dlfree(void* pointer);

/* Self-registration; both do nothing and return S_OK (0). */
VELLUMNEW_API long VELLUMNEW_STDCALL DllRegisterServer(void);
VELLUMNEW_API long VELLUMNEW_STDCALL DllUnregisterServer(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus

/* A handler is asked, with the byte count that could not be allocated,
 * whether VellumNew should try again: nonzero means try again. */
typedef int (*VellumNewHandler)(unsigned int size);

/* On GCC-family Windows compilers the three C++ functions are bound to the
 * decorated names under which the DLL exports them, and called through the
 * MinGW import library's thunks (whose names carry the C symbol prefix "_").
 * GNU as needs a name with '?' quoted; clang quotes it itself. */
#if defined(_WIN32) && defined(__GNUC__) && !defined(VELLUMNEW_BUILDING)
#define VELLUMNEW_STRINGIZE(text) #text
#define VELLUMNEW_EXPANDED_STRING(macro) VELLUMNEW_STRINGIZE(macro)
#define VELLUMNEW_LABEL_PREFIX VELLUMNEW_EXPANDED_STRING(__USER_LABEL_PREFIX__)
#if defined(__clang__)
#define VELLUMNEW_EXPORT_NAME(name) __asm__(VELLUMNEW_LABEL_PREFIX name)
#else
#define VELLUMNEW_EXPORT_NAME(name) __asm__("\"" VELLUMNEW_LABEL_PREFIX name "\"")
#endif
#define VELLUMNEW_CXX_API
#else
#define VELLUMNEW_EXPORT_NAME(name)
#define VELLUMNEW_CXX_API VELLUMNEW_API
#endif

/* Allocates size bytes with the C runtime's malloc, calling the installed
 * handler after each failure until malloc succeeds or the handler gives up. */
VELLUMNEW_CXX_API void* VellumNew(unsigned int size) VELLUMNEW_EXPORT_NAME("?VellumNew@@YAPAXI@Z");

/* Releases a block from VellumNew with the C runtime's free. */
VELLUMNEW_CXX_API void VellumDelete(void* pointer) VELLUMNEW_EXPORT_NAME("?VellumDelete@@YAXPAX@Z");

/* Installs handler and returns the one installed before. */
VELLUMNEW_CXX_API VellumNewHandler VellumSetNewHandler(VellumNewHandler handler)
    VELLUMNEW_EXPORT_NAME("?VellumSetNewHandler@@YAP6AHI@ZP6AHI@Z@Z");

#endif /* __cplusplus */

#endif /* VELLUMNEW_H */
