/* A function name of 320 characters, longer than any module name, as
 * decorated C++ names often are. */
#define LONG_NAME_PASTE(a, b) a##b
#define LONG_NAME_TWICE(a) LONG_NAME_PASTE(a, a)
#define LONG_NAME \
    LONG_NAME_TWICE(LONG_NAME_TWICE(LONG_NAME_TWICE(LONG_NAME_TWICE(LONG_NAME_TWICE(long_name_)))))
