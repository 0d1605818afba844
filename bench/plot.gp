# Time per command against book size, one panel per command and place.
#   gnuplot -e "csv='docs/bench.csv'; png='docs/bench.png'" bench/plot.gp
set datafile separator ","
set terminal pngcairo size 1400,2000 font "sans,10"
set output png
set logscale xy
set format x "10^{%T}"
set format y "10^{%T}"
set xlabel "entries"
set ylabel "µs per command"
set key top left font ",8"
set grid
set xrange [500:2000000]
commands = "Add Search Delete Next StartUp"
places = "tmpfs disk"
# The column of each system in the CSV, and its line.
systems = "ours literal sqlite floor"
col(s) = s eq "ours" ? 4 : s eq "literal" ? 5 : s eq "sqlite" ? 6 : 7
set multiplot layout 5,2 title "Agenda: one whole command, time against book size"
do for [c in commands] {
  do for [p in places] {
    set title sprintf("%s on %s", c, p)
    mine(x) = (strcol(1) eq c && strcol(3) eq p) ? x : NaN
    plot for [s in systems] csv every ::1 using (mine($2)):(valid(col(s)) ? column(col(s)) : NaN) with linespoints lw 2 title s
  }
}
unset multiplot
