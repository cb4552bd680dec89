/* A program on whatever C runtime it is linked against. */
#include <stdio.h>
#include <stdlib.h>

int main(void) {
    void* volatile block = malloc(64);
    free(block);
    puts("plain program ran");
    return 0;
}
