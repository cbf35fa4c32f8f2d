"""The chart of a record: where each run's time goes, drawn by gnuplot as SVG."""

import subprocess

from harness import BenchError
from harness.record import replaced_atomically


def gnuplot_text(text):
    return "'" + str(text).replace("'", "''") + "'"


def plot_script(record, output):
    """A gnuplot script that draws where each run's time goes."""
    rates, median = record["rates"], record["median"]
    write_ns = rates["id_write_limit_ns_per_line"] or 0
    lookup_ns = rates["id_lookup_limit_ns_per_line"] or 0
    idbench_ns = rates["id_ns_per_line"] or 0
    # Each part is what one step adds to the one below it; noise can make a step
    # look negative, which a stacked bar cannot show: it is drawn as 0.
    lookup_adds = max(lookup_ns - write_ns, 0)
    stream_adds = max(idbench_ns - max(lookup_ns, write_ns), 0)
    context = record["context"]
    title = (f"idbench, {context['sink']} sink: {context['cpu_model']}, "
             f"{context['compiler']}, {context['standard_library']}")
    raw_labels = [f"{median[key] or 0} ms, {rates[rate] or 0} MB/s"
                  for key, rate in (("raw_limit_ms", "raw_limit_mb_per_s"),
                                    ("raw_ms", "raw_mb_per_s"))]
    return f"""\
set terminal svg size 1000,560 dynamic noenhanced font 'sans,12' background rgb 'white'
set output {gnuplot_text(output)}
set multiplot layout 1,2 title {gnuplot_text(title)}
set style fill solid 0.85 border -1
set boxwidth 0.5
set yrange [0:*]
set grid ytics
set key below left Left reverse noautotitle
# The same bottom margin in both panels keeps their axes level.
set bmargin 8

set title 'ID run: the time per line, step by step'
set ylabel 'ns per line'
set xrange [-0.75:0.75]
set xtics ('ID run' 0)
$id << EOD
0 {write_ns} {lookup_adds} {stream_adds}
EOD
plot $id using 1:($2+$3+$4) with boxes lc rgb '#d62728' \\
       title {gnuplot_text(f"+ the stream: idbench, {idbench_ns} ns")}, \\
     '' using 1:($2+$3) with boxes lc rgb '#ff7f0e' \\
       title {gnuplot_text(f"+ lookup and formatting: ID lookup limit, {lookup_ns} ns")}, \\
     '' using 1:2 with boxes lc rgb '#1f77b4' \\
       title {gnuplot_text(f"bare write call: ID write limit, {write_ns} ns")}

set title 'RAW run: the whole run'
set ylabel 'elapsed time (ms)'
set xrange [-0.75:1.75]
set xtics ("RAW limit:\\nbare writes of a 32 MiB buffer" 0, 'idbench' 1)
$raw << EOD
0 {median['raw_limit_ms'] or 0} "{raw_labels[0]}"
1 {median['raw_ms'] or 0} "{raw_labels[1]}"
EOD
plot $raw using 1:2 with boxes lc rgb '#1f77b4' notitle, \\
     '' using 1:2:3 with labels offset 0,1 notitle
unset multiplot
"""


def draw_plot(record, path):
    with replaced_atomically(path) as temporary:
        result = subprocess.run(["gnuplot"], input=plot_script(record, temporary), text=True,
                                capture_output=True, check=False)
        if result.returncode != 0:
            raise BenchError(f"gnuplot failed: {result.stderr.strip()}")
