/* Names that MinGW's C++ and threads libraries take from msvcrt.dll, which
 * the 7.x runtimes export under their underscored names only (strdup, read,
 * close) or not at all (rand_s, which only std::random_device calls, and this
 * program never does). Linked into the programs built on those runtimes. */
#include <errno.h>
#include <io.h>
#include <string.h>

char* strdup(const char* text) { return _strdup(text); }

int read(int fd, void* buffer, unsigned int count) { return _read(fd, buffer, count); }

int close(int fd) { return _close(fd); }

static int __cdecl rand_s_missing(unsigned int* value) {
    *value = 0;
    return EINVAL;
}

/* The import slot through which the C++ library calls rand_s. */
int(__cdecl* _imp__rand_s)(unsigned int*) = rand_s_missing;
