/* Running one job: every buffer of it compressed, decompressed and compared
 * byte for byte, through the streams its configuration says. */
#ifndef ZLIB_HOST_ROUND_TRIP_H
#define ZLIB_HOST_ROUND_TRIP_H

#include <stddef.h>

#include "job_run.h"
#include "job_table.h"

typedef struct job_order {
    const job_config* config;
    unsigned config_index;
    unsigned round;
    const unsigned char* dictionary;
    size_t dictionary_length;
} job_order;

void run_job(const job_order* order, job_result* result);

#endif
