"""What a chart drawn by gnuplot shows, read back from its SVG as a reader sees it: the
texts where they stand, the whiskers (a vertical stroke with a flat end at each end) and
points of one colour, the shaded band, a dashed line across the plot, and the y axis's
numbered ticks, which turn a height on the page into a value."""

import re
import xml.etree.ElementTree as ElementTree

import numpy as np

SVG = "{http://www.w3.org/2000/svg}"
XLINK = "{http://www.w3.org/1999/xlink}"
# How far apart two pixel positions may be and still be one (gnuplot writes two decimals).
SAME = 0.05


def colour(text):
    """An SVG colour, "rgb(255, 127,  14)", "#ff7f0e" or "black", as a tuple of three ints."""
    if text == "black":
        return (0, 0, 0)
    if text and text.startswith("#"):
        return tuple(int(text[i : i + 2], 16) for i in (1, 3, 5))
    found = re.fullmatch(r"rgb\(\s*(\d+),\s*(\d+),\s*(\d+)\)", (text or "").strip())
    return tuple(int(part) for part in found.groups()) if found else None


def translation(element):
    found = re.search(r"translate\(([-\d.]+),([-\d.]+)\)", element.get("transform", ""))
    return (float(found.group(1)), float(found.group(2))) if found else None


def subpaths(d):
    """The polylines of a path's d (gnuplot writes M and L with absolute points)."""
    lines = []
    for command, x, y in re.findall(r"([ML])\s*([-\d.]+),([-\d.]+)", d):
        if command == "M" or not lines:
            lines.append([])
        lines[-1].append((float(x), float(y)))
    return [line for line in lines if len(line) > 1]


class Drawn:
    """A chart's SVG, read."""

    def __init__(self, text):
        self.root = ElementTree.fromstring(text)

    def texts(self):
        """Every text with where it stands: (x, y, text)."""
        found = []
        for group in self.root.iter(f"{SVG}g"):
            at = translation(group)
            for text in group.findall(f"{SVG}text"):
                if at:
                    found.append((*at, "".join(text.itertext()).strip()))
        return found

    def band(self, fill):
        """The shaded band of one fill, the widest (not its sample in a key): its left and
        right x, its top and bottom y."""
        found = []
        for polygon in self.root.iter(f"{SVG}polygon"):
            if colour(polygon.get("fill")) == colour(fill):
                points = [tuple(map(float, p.split(","))) for p in polygon.get("points").split()]
                xs, ys = [x for x, _ in points], [y for _, y in points]
                found.append((min(xs), max(xs), min(ys), max(ys)))
        return max(found, key=lambda box: box[1] - box[0], default=None)

    def dashed_lines_across(self, left, right):
        """The heights of the dashed horizontal lines from left to right that are not the
        grid's."""
        heights = []
        for path in self.root.iter(f"{SVG}path"):
            if not path.get("stroke-dasharray") or path.get("class") == "gridline":
                continue
            for line in subpaths(path.get("d", "")):
                (x0, y0), (x1, y1) = line[0], line[-1]
                if abs(y0 - y1) < SAME and x0 <= left + 1 and x1 >= right - 1:
                    heights.append(y0)
        return heights

    def whiskers(self, stroke):
        """The whiskers of one colour: (x, top y, bottom y), left to right."""
        found = []
        for path in self.root.iter(f"{SVG}path"):
            if colour(path.get("stroke")) != colour(stroke):
                continue
            lines = subpaths(path.get("d", ""))
            flat = [line for line in lines if all(abs(y - line[0][1]) < SAME for _, y in line)]
            for line in lines:
                (x0, y0), (x1, y1) = line[0], line[-1]
                if abs(x0 - x1) > SAME or abs(y0 - y1) < SAME:
                    continue
                ends = [
                    y
                    for y in (y0, y1)
                    if any(
                        abs(end[0][1] - y) < SAME
                        and min(p[0] for p in end) < x0 < max(p[0] for p in end)
                        for end in flat
                    )
                ]
                if len(ends) == 2:
                    found.append((x0, min(y0, y1), max(y0, y1)))
        return sorted(found)

    def points(self, stroke):
        """The points (marks) of one colour: (x, y), left to right."""
        return sorted(
            translation(use)
            for use in self.root.iter(f"{SVG}use")
            if colour(use.get("color")) == colour(stroke) and translation(use)
        )

    def _ticks(self):
        """The y axes' numbered ticks: (the axis line's x, the mark's y, its value)."""
        ticks = []
        for group in self.root.iter(f"{SVG}g"):
            marks = [
                line[0]
                for path in group.findall(f"{SVG}path")
                for line in subpaths(path.get("d", ""))
                if len(line) == 2 and abs(line[0][1] - line[-1][1]) < SAME
            ]
            labels = [
                "".join(text.itertext()).strip()
                for inner in group.findall(f"{SVG}g")
                for text in inner.findall(f"{SVG}text")
            ]
            numbers = [label for label in labels if re.fullmatch(r"-?\d+(\.\d+)?", label)]
            if len(marks) == 1 and len(numbers) == 1:
                ticks.append((marks[0][0], marks[0][1], float(numbers[0])))
        return ticks

    def axis_lines(self):
        """The x of each y axis with numbered ticks, left to right."""
        return sorted({round(x, 1) for x, _, _ in self._ticks()})

    def y_axis(self, left, log=False):
        """The value at a height, read on the numbered ticks of the y axis whose line is
        at x = left (log: a logarithmic axis): a function of y."""
        ticks = [(y, value) for x, y, value in self._ticks() if abs(x - left) < 1]
        if len(ticks) < 2:
            raise AssertionError(f"the y axis at x {left} has {len(ticks)} numbered ticks")
        scale = np.log10 if log else (lambda v: v)
        slope, intercept = np.polyfit([y for y, _ in ticks], [scale(v) for _, v in ticks], 1)
        if log:
            return lambda y: 10 ** (slope * y + intercept)
        return lambda y: slope * y + intercept
