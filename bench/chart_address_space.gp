# Draws the address-space chart: per allocator and host, the largest block
# after releasing half and after releasing everything (MiB), and the largest
# block after the tenth document turn over that after the first, in the
# 300 MiB cycle and near the limit, with the largest block after turn 10
# itself. bench/run passes data (no heading; rows: a quoted "host
# allocator" label, half_freed, all_freed, document ratio, near ratio,
# document turn 10, near turn 10) and output.
set terminal pngcairo size 1400,1400 font "DejaVu Sans,11"
set output output
set multiplot layout 3,1 title "VellumNew and peers: the address space a program gets back" font ",14"

set style data histogram
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set key outside right top vertical
set grid ytics
set xtics rotate by -30 nomirror
set datafile missing "NaN"

set title "Largest single block (MiB)"
set ylabel "MiB"
set yrange [0:*]
plot data using 2:xtic(1) title "half released", '' using 3 title "all released"

set title "Largest block after document turn 10 ÷ after turn 1 (1 = nothing lost)"
set ylabel "ratio"
set yrange [0:*]
plot data using 4:xtic(1) title "300 MiB cycle", '' using 5 title "near the limit"

set title "Largest block after document turn 10 (MiB)"
set ylabel "MiB"
set yrange [0:*]
plot data using 6:xtic(1) title "300 MiB cycle", '' using 7 title "near the limit"

unset multiplot
