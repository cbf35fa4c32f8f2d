"""The chart of a record: where each run's time goes, drawn by gnuplot as SVG."""

import subprocess

from harness import BenchError
from harness.record import ns_per_line, replaced_atomically


def gnuplot_text(text):
    return "'" + str(text).replace("'", "''") + "'"


def _ns_per_line(record, part, figure):
    return ns_per_line(record[part][figure], record["limit_write_calls"]["id"]) or 0


def plot_script(record, output):
    """A gnuplot script that draws where each run's time goes, with each figure's
    minimum–maximum as whiskers when there is more than one repeat."""
    rates, median = record["rates"], record["median"]
    write_ns = rates["id_write_limit_ns_per_line"] or 0
    lookup_ns = rates["id_lookup_limit_ns_per_line"] or 0
    idbench_ns = rates["id_ns_per_line"] or 0
    # Each part is what one step adds to the one below it; noise can make a step
    # look negative, which a stacked bar cannot show: it is drawn as 0.
    lookup_adds = max(lookup_ns - write_ns, 0)
    stream_adds = max(idbench_ns - max(lookup_ns, write_ns), 0)
    repeats = len(record["repeats"])
    whiskers = repeats > 1
    ranges = {
        figure: [_ns_per_line(record, part, figure) for part in ("min", "max")]
        for figure in ("id_write_limit_ms", "id_lookup_limit_ms", "id_ms")
    }
    raw_ranges = {
        figure: [record[part][figure] or 0 for part in ("min", "max")]
        for figure in ("raw_limit_ms", "raw_ms")
    }
    # Headroom above the highest bar or whisker keeps every label inside the frame.
    id_top = max([write_ns + lookup_adds + stream_adds] + [r[1] for r in ranges.values()]) or 1
    raw_top = (
        max(
            [median["raw_limit_ms"] or 0, median["raw_ms"] or 0]
            + [r[1] for r in raw_ranges.values()]
        )
        or 1
    )
    context = record["context"]
    how = f"median of {repeats} repeats, min–max whiskers" if whiskers else "1 repeat"
    title = (
        f"idbench, {context['sink']} sink, {context['date']}, {how}: "
        f"{context['cpu_model']}, {context['compiler']}, {context['standard_library']}"
    )
    raw_labels = [
        f"{median[key] or 0} ms, {rates[rate] or 0} MB/s"
        for key, rate in (("raw_limit_ms", "raw_limit_mb_per_s"), ("raw_ms", "raw_mb_per_s"))
    ]
    id_whiskers = raw_whiskers = ""
    if whiskers:
        id_whiskers = (
            ", \\\n     $idrange using 1:2:3:4 with yerrorbars lc rgb 'black' "
            "pointsize 0 notitle"
        )
        raw_whiskers = (
            ", \\\n     $rawrange using 1:2:3:4 with yerrorbars lc rgb 'black' "
            "pointsize 0 notitle"
        )
    w, k, i = ranges["id_write_limit_ms"], ranges["id_lookup_limit_ms"], ranges["id_ms"]
    rl, r = raw_ranges["raw_limit_ms"], raw_ranges["raw_ms"]
    return f"""\
set terminal svg size 1000,560 dynamic noenhanced font 'sans,12' background rgb 'white'
set output {gnuplot_text(output)}
set multiplot layout 1,2 title {gnuplot_text(title)}
set style fill solid 0.85 border -1
set boxwidth 0.5
set grid ytics
set border 3
set xtics nomirror
set ytics nomirror
set key below left Left reverse noautotitle
# The same bottom margin in both panels keeps their axes level.
set bmargin 8

set title 'ID run: the time per line, step by step'
set ylabel 'ns per line'
set xrange [-0.75:0.75]
set yrange [0:{id_top * 1.15:.0f}]
set xtics ('ID run' 0)
$id << EOD
0 {write_ns} {lookup_adds} {stream_adds}
EOD
$idrange << EOD
-0.12 {write_ns} {w[0]} {w[1]}
0 {max(lookup_ns, write_ns)} {k[0]} {k[1]}
0.12 {idbench_ns} {i[0]} {i[1]}
EOD
plot $id using 1:($2+$3+$4) with boxes lc rgb '#d62728' \\
       title {gnuplot_text(f"+ the stream: idbench, {idbench_ns} ns")}, \\
     '' using 1:($2+$3) with boxes lc rgb '#ff7f0e' \\
       title {gnuplot_text(f"+ lookup and formatting: ID lookup limit, {lookup_ns} ns")}, \\
     '' using 1:2 with boxes lc rgb '#1f77b4' \\
       title {gnuplot_text(f"bare write call: ID write limit, {write_ns} ns")}{id_whiskers}

set title 'RAW run: the whole run'
set ylabel 'elapsed time (ms)'
set xrange [-0.75:1.75]
set yrange [0:{raw_top * 1.2:.0f}]
set xtics ("RAW limit:\\nbare writes of a 32 MiB buffer" 0, 'idbench' 1)
$raw << EOD
0 {median['raw_limit_ms'] or 0} "{raw_labels[0]}" {rl[1]}
1 {median['raw_ms'] or 0} "{raw_labels[1]}" {r[1]}
EOD
$rawrange << EOD
0 {median['raw_limit_ms'] or 0} {rl[0]} {rl[1]}
1 {median['raw_ms'] or 0} {r[0]} {r[1]}
EOD
plot $raw using 1:2 with boxes lc rgb '#1f77b4' notitle, \\
     '' using 1:({"$4" if whiskers else "$2"}):3 with labels offset 0,1 notitle{raw_whiskers}
unset multiplot
"""


def draw_plot(record, path):
    with replaced_atomically(path) as temporary:
        result = subprocess.run(
            ["gnuplot"],
            input=plot_script(record, temporary),
            text=True,
            capture_output=True,
            check=False,
        )
        if result.returncode != 0:
            raise BenchError(f"gnuplot failed: {result.stderr.strip()}")
