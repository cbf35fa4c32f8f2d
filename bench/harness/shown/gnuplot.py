"""What both charts share: gnuplot's quoting, the start of a chart of two panels, the
whiskers, and the drawing of a script into an SVG file that replaces its path only
once whole; and what librsvg says of it."""

import subprocess
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from harness import BenchError
from harness.basics.atomic import replaced_atomically


def whisker_style(colour="black", x="1", ends=0.008):
    """A whisker from the minimum (column 3) to the maximum (column 4), with flat ends
    (ends: their size, a share of the chart's width), at x (a column, or an expression of
    one): drawn as a vector, since error bars with points of size 0 write a scale(0)
    transform that librsvg refuses."""
    return (
        f"using {x}:3:(0):($4-$3) with vectors heads size screen {ends},90 lc rgb '{colour}' "
        "notitle"
    )


WHISKERS = whisker_style()


def gnuplot_text(text):
    return "'" + str(text).replace("'", "''") + "'"


def gnuplot_lines(*lines):
    """Text of one or more lines, double-quoted so that gnuplot breaks it at each \n."""
    escaped = (str(line).replace("\\", "\\\\").replace('"', '\\"') for line in lines)
    return '"' + "\\n".join(escaped) + '"'


# The height of a chart of two title lines and one line of key; each more line of
# either adds a line of text, so that the panels keep their height.
HEIGHT = 580
LINE = 18


def two_panels(output, title_lines, width, bottom=8, key_lines=1, panels=2):
    """The start of a chart of two panels side by side (or `panels`), as SVG into output:
    its title (a line or more), the style the panels share and the room below the axes,
    in lines of text."""
    height = HEIGHT + LINE * (len(title_lines) - 2 + key_lines - 1)
    return f"""\
set terminal svg size {width},{height} dynamic noenhanced font 'sans,12' background rgb 'white'
set output {gnuplot_text(output)}
set multiplot layout 1,{panels} title {gnuplot_lines(*title_lines)}
set style fill solid 0.85 border -1
set grid ytics
set border 3
# Labels alone on the x axis: a tick mark would sit between the bars of a group.
set xtics nomirror scale 0
set ytics nomirror
set key below left Left reverse noautotitle
# The same margins in both panels keep their axes level.
set bmargin {bottom}
set tmargin 5
"""


def rendering_problem(path):
    """What librsvg (rsvg-convert, Debian's librsvg2-bin) says of an SVG file, which it
    refuses where a browser might still show it; None when it renders."""
    result = subprocess.run(
        ["rsvg-convert", str(path)],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
        check=False,
    )
    return None if result.returncode == 0 else result.stderr.strip()


def incomplete_svg(path):
    """Why the file gnuplot wrote is not a whole SVG chart; None when it is one. A
    gnuplot that cannot write its output (a full disk) still exits 0."""
    try:
        text = Path(path).read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as error:
        return f"it cannot be read back: {getattr(error, 'strerror', None) or error}"
    if not text.rstrip().endswith("</svg>"):
        return f"it ends before </svg> ({len(text.encode())} bytes written)"
    try:
        ElementTree.fromstring(text)
    except ElementTree.ParseError as error:
        return f"it is not well-formed SVG: {error}"
    return None


def draw_svg(script_of, path):
    """Draws the chart into a temporary file beside path, which replaces path only once
    it is a whole SVG; otherwise path stays as it was and BenchError says why."""
    try:
        with replaced_atomically(path) as temporary:
            result = subprocess.run(
                ["gnuplot"],
                input=script_of(temporary),
                text=True,
                capture_output=True,
                check=False,
            )
            if result.returncode != 0:
                raise BenchError(
                    f"gnuplot failed, so {path} was left as it was: {result.stderr.strip()}"
                )
            problem = incomplete_svg(temporary)
            if problem:
                raise BenchError(
                    f"the chart was not written whole, so {path} was left as it was: {problem}"
                )
    except OSError as error:
        raise BenchError(
            f"{path} could not be written ({error.strerror or error}), so it was left as it was"
        ) from None
