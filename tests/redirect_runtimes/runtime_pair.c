/* A process with two C runtimes: this program on one, a plug-in on another
 * loaded later with LoadLibrary. Blocks travel both ways as real programs
 * pass them: the plug-in's strings are read here and handed back to it to
 * grow and free, and the program's buffers are filled there and freed here.
 * Standard output is the same with and without the redirect. With it, each
 * side's blocks are the redirect's exactly when that side's runtime is
 * diverted as expected, which standard error and the exit code tell.
 *
 *   runtime_pair PLUGIN_DLL PLUGIN_RUNTIME PROGRAM_DIVERTED PLUGIN_DIVERTED */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "redirect_probe.h"
#include "runtime_probe.h"

#define STRINGS 300
#define BUFFERS 200
#define BUFFER_SIZE 3000
#define GROWN_SIZE 100000

typedef char* (*describe_function)(unsigned);
typedef void* (*grow_function)(void*, size_t);
typedef size_t (*size_function)(void*);
typedef void (*release_function)(void*);
typedef void (*fill_function)(unsigned char*, size_t, unsigned);
typedef int (*active_function)(void);

static redirect_owns_function owns;
static int failures;

static void expect(int condition, const char* what) {
    if (!condition) {
        if (failures < 5) {
            fprintf(stderr, "runtime_pair: %s\n", what);
        }
        failures++;
    }
}

/* With the redirect: the block is its exactly when expected says so. */
static void expect_owner(const void* block, int expected, const char* what) {
    if (owns != NULL) {
        expect(owns(block) == expected, what);
    }
}

static unsigned checksum(const unsigned char* bytes, size_t n, unsigned sum) {
    for (size_t i = 0; i < n; i++) {
        sum = sum * 31 + bytes[i];
    }
    return sum;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: runtime_pair PLUGIN_DLL PLUGIN_RUNTIME PROGRAM_DIVERTED PLUGIN_DIVERTED\n");
        return 2;
    }
    const int program_diverted = atoi(argv[3]);
    const int plugin_diverted = atoi(argv[4]);
    owns = redirect_owns_query();
    HMODULE plugin = LoadLibraryA(argv[1]);
    if (plugin == NULL) {
        printf("%s does not load\n", argv[1]);
        return 1;
    }
    describe_function describe = (describe_function)(void (*)(void))GetProcAddress(plugin, "plugin_describe");
    grow_function grow = (grow_function)(void (*)(void))GetProcAddress(plugin, "plugin_grow");
    size_function size_of = (size_function)(void (*)(void))GetProcAddress(plugin, "plugin_size");
    release_function release = (release_function)(void (*)(void))GetProcAddress(plugin, "plugin_release");
    fill_function fill = (fill_function)(void (*)(void))GetProcAddress(plugin, "plugin_fill");
    active_function plugin_active = (active_function)(void (*)(void))GetProcAddress(plugin, "plugin_active");

    /* The plug-in's blocks: read here, some grown there, all freed there. */
    unsigned sum = 0;
    int grown_kept = 1;
    for (unsigned n = 0; n < STRINGS; n++) {
        char* text = describe(n);
        expect_owner(text, plugin_diverted, "a plug-in block has the wrong owner");
        const size_t length = strlen(text);
        sum = checksum((const unsigned char*)text, length, sum);
        if (n % 3 == 0) {
            char* grown = grow(text, GROWN_SIZE);
            grown_kept =
                grown_kept && grown != NULL && strlen(grown) == length && size_of(grown) >= GROWN_SIZE;
            expect_owner(grown, plugin_diverted, "a grown plug-in block has the wrong owner");
            text = grown;
        }
        release(text);
    }
    printf("plug-in strings: %d, checksum %08x, grown there and kept: %d\n", STRINGS, sum, grown_kept);

    /* The program's blocks: filled there, read and freed here. */
    sum = 0;
    for (unsigned i = 0; i < BUFFERS; i++) {
        unsigned char* buffer = malloc(BUFFER_SIZE + i);
        expect_owner(buffer, program_diverted, "a program block has the wrong owner");
        fill(buffer, BUFFER_SIZE + i, i);
        sum = checksum(buffer, BUFFER_SIZE + i, sum);
        buffer = realloc(buffer, GROWN_SIZE);
        sum = checksum(buffer, BUFFER_SIZE, sum);
        free(buffer);
    }
    printf("program buffers filled by the plug-in: %d, checksum %08x\n", BUFFERS, sum);

    if (owns != NULL) {
        char reason[64] = "";
        const int fate = redirect_runtime_fate(argv[2], reason);
        expect(fate == plugin_diverted, "the plug-in's runtime is not listed as expected");
        expect(plugin_active() == plugin_diverted, "the redirect's answer for the plug-in is wrong");
        expect(redirect_is_active() == program_diverted, "the redirect's answer for the program is wrong");
        fprintf(stderr, "runtime_pair: plug-in runtime %s %s%s%s, %d failures\n", argv[2],
                fate == 1 ? "diverted" : "left alone", fate == 1 ? "" : ": ", reason, failures);
    }
    /* Unloaded and loaded again, the plug-in finds its runtime as it was:
     * the redirect keeps a runtime it diverted in the process, so that it
     * never comes back undiverted. */
    FreeLibrary(plugin);
    plugin = LoadLibraryA(argv[1]);
    describe = (describe_function)(void (*)(void))GetProcAddress(plugin, "plugin_describe");
    release = (release_function)(void (*)(void))GetProcAddress(plugin, "plugin_release");
    char* again = describe(7);
    expect_owner(again, plugin_diverted, "a block of the plug-in loaded again has the wrong owner");
    printf("plug-in loaded again: %s\n", again);
    release(again);
    FreeLibrary(plugin);
    return failures == 0 ? 0 : 1;
}
