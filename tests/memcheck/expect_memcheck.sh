#!/bin/sh
# Runs memcheck_host under memcheck for one case and checks that memcheck's
# report says what that case must produce, naming the host function.
#   expect_memcheck.sh VALGRIND HOST CASE LOG
set -u
valgrind=$1 host=$2 case=$3 log=$4

"$valgrind" --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite --error-exitcode=99 \
    --log-file="$log" "$host" "$case"
status=$?

expect() {
    if ! grep -Eq "$1" "$log"; then
        echo "memcheck report for $case lacks: $1" >&2
        cat "$log" >&2
        exit 1
    fi
}

case $case in
use_after_free)
    expect 'Invalid read of size 1'
    expect 'read_after_release'
    expect "is 0 bytes inside a block of size 32 free'd"
    ;;
overflow_into_next_header)
    expect 'Invalid write of size 1'
    expect 'write_past_the_end'
    expect "is 4 bytes after a block of size 24 alloc'd"
    ;;
write_into_own_header)
    expect 'Invalid write of size 1'
    expect 'write_before_the_start'
    expect "is 4 bytes before a block of size 24 alloc'd"
    ;;
double_free)
    expect 'Invalid free\(\)'
    expect 'release_twice'
    ;;
leak)
    expect 'definitely lost: 100 bytes in 1 blocks'
    expect 'lose_a_block'
    ;;
clean)
    expect 'ERROR SUMMARY: 0 errors'
    [ $status -eq 0 ] || { echo "the clean host ended with status $status" >&2; cat "$log" >&2; exit 1; }
    exit 0
    ;;
*)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac
# Every misuse must count as an error.
[ $status -eq 99 ] || { echo "memcheck ended with status $status, not its error status" >&2; exit 1; }
exit 0
