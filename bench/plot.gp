# Time per command: on tmpfs and on the disk against book size, one line per
# way of doing it; on the share against the link's round trip, one line per
# book size.
#   gnuplot -e "csv='docs/bench.csv'; png='docs/bench.png'" bench/plot.gp
set datafile separator ","
set terminal pngcairo size 1500,2300 font "sans,10"
set output png
set grid
set key top left font ",8"
# The columns of the CSV: command 1, size 2, place 3, latency 4, then the
# times of each way, in µs.
systems = "5 6 7 8 9 10 11 12"
title(c) = c == 5 ? "ours" : c == 6 ? "entry by entry" : c == 7 ? "SQLite, one connection kept open, WAL" : \
           c == 8 ? "SQLite, kept open, rollback journal, EXTRA" : c == 9 ? "SQLite, reopened per command" : \
           c == 10 ? "our format, bare" : c == 11 ? "physical floor: one write and its flush" : \
           "physical floor: one atomic replacement"
# Each row: the local command and the share's.
local_commands = "StartUp Next Search Add - Delete"
share_commands = "StartUp Next Search AddReusedSlot AddNewSlot Delete"
places = "tmpfs disk"
set multiplot layout 6,3 title "Agenda: one whole command (the local books' Add reuses a free slot)"
do for [row = 1:6] {
  c = word(local_commands, row)
  do for [p in places] {
    if (c eq "-") {
      set multiplot next
    } else {
      set logscale xy
      set format x "10^{%T}"
      set format y "10^{%T}"
      set xrange [500:2000000]
      set xlabel "entries"
      set ylabel "µs per command"
      set title sprintf("%s on %s", c, p)
      plot for [s in systems] csv every ::1 \
        using ((strcol(1) eq c && strcol(3) eq p) ? $2 : NaN):(valid(int(s)) ? column(int(s)) : NaN) \
        with linespoints lw 2 title title(int(s))
    }
  }
  sc = word(share_commands, row)
  unset logscale x
  set logscale y
  set format x "%g"
  set format y "%g"
  set xrange [-2:42]
  set xlabel "round trip of the link, ms"
  set ylabel "ms per command"
  set title sprintf("%s on the share (sshfs)", sc)
  plot for [n in "1000 10000"] csv every ::1 \
    using ((strcol(1) eq sc && strcol(3) eq "share" && $2 == int(n)) ? $4 : NaN):($5 / 1000) \
    with linespoints lw 2 title sprintf("%s entries", n)
}
unset multiplot
