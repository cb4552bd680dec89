// The instrumented build's recorder of the lock's marks and what it reads
// off them once the run is over:
//   trace wall_ms=F wanted2_share=F busy_while_wanted2=F idle_wanted_share=F
//         owner_work_share=F owner_away_share=F owner_enter_share=F idle_asleep_share=F
//         idle_awake_share=F inside_ns_per_call=F overlaps=N
//   trace_gaps handovers=N gap_us_median=F gap_us_p99=F gap_us_max=F gap_share=F
//              owner_stalls=N owner_stall_share=F
//   trace_wakes woken=N timeouts=N wake_us_median=F wake_us_p99=F wake_us_max=F late=N
//   trace_calls longest_call_us=F wait_us_median=F wait_us_p9999=F new_first_wait_us_median=F
//               new_first_wait_us_max=F new_threads=N slices=N give_ways=N
// wanted2 is the time in which two or more threads want the lock (waiting
// or inside); busy_while_wanted2 the share of it with one inside. The rest
// are shares of wall time with a waiter and nobody inside, split by what
// the last holder does: its own work between two calls (owner_work, up to
// 50 us; owner_away, longer), is on its way in again (owner_enter), or
// sleeps while a handover is under way with every waiter asleep
// (idle_asleep) or some awake (idle_awake). overlaps counts two threads
// inside at once by the marks' clocks (0 unless the processors' counters
// disagree).
#pragma once

void crowd_trace_start();
void crowd_trace_stop();
void crowd_trace_report();
