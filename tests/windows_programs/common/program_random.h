/* The hosts' seeded generator (splitmix64): every build and every heap sees
 * the same data in the same order, and no host reads the clock or rand(). */
#ifndef PROGRAM_RANDOM_H
#define PROGRAM_RANDOM_H

#include <stddef.h>
#include <stdint.h>

typedef struct program_random {
    uint64_t state;
} program_random;

#define PROGRAM_RANDOM_GAMMA 0x9e3779b97f4a7c15ull
#define PROGRAM_RANDOM_MIX_1 0xbf58476d1ce4e5b9ull
#define PROGRAM_RANDOM_MIX_2 0x94d049bb133111ebull
#define PROGRAM_RANDOM_PERCENT 100u

static inline program_random random_seeded(uint64_t seed) { return (program_random){seed}; }

static inline uint64_t random_next(program_random* random) {
    uint64_t z = (random->state += PROGRAM_RANDOM_GAMMA);
    z = (z ^ (z >> 30)) * PROGRAM_RANDOM_MIX_1;
    z = (z ^ (z >> 27)) * PROGRAM_RANDOM_MIX_2;
    return z ^ (z >> 31);
}

/* The high half, the better mixed one. */
static inline uint32_t random_next32(program_random* random) { return (uint32_t)(random_next(random) >> 32); }

/* A value in [0, bound); bound must not be zero. */
static inline uint32_t random_below(program_random* random, uint32_t bound) {
    return random_next32(random) % bound;
}

/* A value in [low, high]. */
static inline uint32_t random_between(program_random* random, uint32_t low, uint32_t high) {
    return low + random_below(random, high - low + 1);
}

/* True with the given chance in percent. */
static inline int random_percent(program_random* random, uint32_t percent) {
    return random_below(random, PROGRAM_RANDOM_PERCENT) < percent;
}

#endif
