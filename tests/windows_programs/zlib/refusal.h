/* zlib's answer to an allocation refused: each request that one round trip
 * makes is refused in turn, and each time the call that asked must report
 * Z_MEM_ERROR and the streams, once ended, must hold nothing. */
#ifndef ZLIB_HOST_REFUSAL_H
#define ZLIB_HOST_REFUSAL_H

#include <stdbool.h>

#include "job_run.h"

/* Counts the refusals recovered from in the run's result. */
bool refusal_sweep(job_run* run);

#endif
