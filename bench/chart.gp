# Draws the benchmark chart: time per operation and peak resident memory per
# workload, one bar per allocator, both on logarithmic scales. bench/run
# passes time_data, peak_data (rows: a workload, then one value for each
# allocator), output, columns and heading.
set terminal pngcairo size 1400,1000 font "DejaVu Sans,11"
set output output
set multiplot layout 2,1 title heading font ",14"

set style data histogram
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set key outside right top vertical
set grid ytics
set logscale y
set xtics rotate by -25 nomirror
set datafile missing "NaN"

set title "Median time per allocation or release (ns, log scale)"
set ylabel "ns per operation"
plot for [c=2:columns] time_data using c:xtic(1) title columnheader(c)

set title "Peak resident memory above the start (MiB, log scale)"
set ylabel "MiB"
plot for [c=2:columns] peak_data using c:xtic(1) title columnheader(c)

unset multiplot
