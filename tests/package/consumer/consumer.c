/* Takes a block from an installed VellumNew and gives it back. */
#include <stdio.h>
#include <string.h>

#include "VellumNew.h"

int main(void) {
    char* block = (char*)dlmalloc(64);
    if (block == NULL) {
        return 1;
    }
    strcpy(block, "VellumNew found and working");
    printf("%s\n", block);
    dlfree(block);
    return 0;
}
