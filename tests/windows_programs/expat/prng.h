/* A small seeded generator (splitmix64), so that every build and every heap
 * sees the same documents in the same order. */
#ifndef EXPAT_HOST_PRNG_H
#define EXPAT_HOST_PRNG_H

#include <stdint.h>

typedef struct prng {
    uint64_t state;
} prng;

static inline prng prng_seeded(uint64_t seed) { return (prng){seed}; }

static inline uint64_t prng_next(prng* random) {
    uint64_t z = (random->state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

/* A value in [0, bound); bound must not be zero. */
static inline uint32_t prng_below(prng* random, uint32_t bound) {
    return (uint32_t)((prng_next(random) >> 32) % bound);
}

/* A value in [low, high]. */
static inline uint32_t prng_between(prng* random, uint32_t low, uint32_t high) {
    return low + prng_below(random, high - low + 1);
}

/* True with the given chance in percent. */
static inline int prng_percent(prng* random, uint32_t percent) { return prng_below(random, 100) < percent; }

#endif
