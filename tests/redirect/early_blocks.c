/* Blocks that the runtime handed out before the redirect was in the process
 * (from malloc, from inside the runtime's own functions, and a stream's
 * buffer), then the redirect loaded with LoadLibrary: every early block must
 * still be resized, measured and freed by the runtime that owns it, while
 * new blocks, the runtime's own included, come from the redirect's heap. */
#include <direct.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "redirect_probe.h"

#define EARLY_SIZE 1000
#define GROWN_SIZE 300000
#define STREAM_BUFFER 8192

static int failures;

static void expect(int condition, const char* what) {
    if (!condition) {
        printf("FAILED: %s\n", what);
        failures++;
    }
}

static int filled_with(const unsigned char* block, size_t n, unsigned char value) {
    for (size_t i = 0; i < n; i++) {
        if (block[i] != value) {
            return 0;
        }
    }
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: early_blocks SCRATCH_FILE\n");
        return 2;
    }
    unsigned char* early = malloc(EARLY_SIZE);
    unsigned char* grown = malloc(EARLY_SIZE);
    char* copy = _strdup("made by the runtime before the redirect");
    char* folder = _getcwd(NULL, 0);
    void* aligned = _aligned_malloc(EARLY_SIZE, 64);
    unsigned char* aligned_grown = _aligned_malloc(EARLY_SIZE, 64);
    memset(aligned_grown, 0x3C, EARLY_SIZE);
    FILE* stream = fopen(argv[1], "w");
    expect(stream != NULL && setvbuf(stream, NULL, _IOFBF, STREAM_BUFFER) == 0, "a buffered stream");
    fputs("written before\n", stream);
    memset(early, 0x5A, EARLY_SIZE);
    memset(grown, 0xA5, EARLY_SIZE);
    const size_t early_msize = _msize(early);

    HMODULE redirect = LoadLibraryA("VellumNew-redirect.dll");
    expect(redirect != NULL, "the redirect loads");
    expect(redirect_is_active(), "the redirect is active");
    redirect_owns_function owns = redirect_owns_query();
    expect(owns != NULL && !owns(early) && !owns(copy) && !owns(folder) && !owns(aligned),
           "early blocks are the runtime's");

    expect(_msize(early) == early_msize, "_msize of an early block");
    expect(_expand(early, EARLY_SIZE / 2) == early, "_expand shrinks an early block in place");
    grown = realloc(grown, GROWN_SIZE);
    expect(grown != NULL && filled_with(grown, EARLY_SIZE, 0xA5),
           "realloc of an early block keeps its bytes");
    expect(strcmp(copy, "made by the runtime before the redirect") == 0, "an early copy");
    /* The runtime resizes its own aligned block, and the blocks it makes for
     * that inside itself stay on its heap, in its own format. */
    aligned_grown = _aligned_realloc(aligned_grown, GROWN_SIZE, 64);
    expect(aligned_grown != NULL && ((size_t)aligned_grown & 63) == 0 && owns != NULL &&
               !owns(aligned_grown) && filled_with(aligned_grown, EARLY_SIZE, 0x3C),
           "_aligned_realloc of an early aligned block");

    char* late_copy = _strdup("made inside the runtime after");
    char* late_folder = _getcwd(NULL, 0);
    void* late = malloc(EARLY_SIZE);
    void* late_aligned = _aligned_malloc(EARLY_SIZE, 256);
    expect(owns != NULL && owns(late_copy) && owns(late_folder) && owns(late),
           "new blocks are the redirect's");
    expect(owns != NULL && owns(late_aligned) && ((size_t)late_aligned & 255) == 0, "a new aligned block");
    expect(strcmp(folder, late_folder) == 0, "both folders alike");

    fputs("written after\n", stream);
    expect(fclose(stream) == 0, "the early stream closes, freeing its buffer");
    free(early);
    free(grown);
    free(copy);
    free(folder);
    _aligned_free(aligned);
    _aligned_free(aligned_grown);
    free(late_copy);
    free(late_folder);
    free(late);
    _aligned_free(late_aligned);

    stream = fopen(argv[1], "r");
    char line[64] = "";
    expect(stream != NULL && fgets(line, sizeof line, stream) && strcmp(line, "written before\n") == 0 &&
               fgets(line, sizeof line, stream) && strcmp(line, "written after\n") == 0,
           "the stream's contents");
    if (stream != NULL) {
        fclose(stream);
    }
    printf("early_blocks: %d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
