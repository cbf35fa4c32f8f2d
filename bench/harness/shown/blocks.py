"""What the report and the comparison say, as blocks of text and tables that printers
turn into Markdown (here) or HTML (harness.shown.html.page): one set of cells, whatever prints
them."""

from dataclasses import dataclass

from harness.basics.text import markdown


@dataclass(frozen=True)
class Heading:
    text: str
    level: int = 2


@dataclass(frozen=True)
class Lines:
    """Lines printed one under the other, without a blank line between them."""

    lines: tuple


@dataclass(frozen=True)
class Bullets:
    items: tuple


@dataclass(frozen=True)
class Table:
    """head and rows are lists of cells; align per column, "l" or "r" (default: the
    first column left, the others right)."""

    head: tuple
    rows: tuple
    align: tuple = None

    @property
    def alignment(self):
        return tuple(self.align or ("l",) + ("r",) * (len(self.head) - 1))


def lines(*texts):
    return Lines(tuple(texts))


def bullets(items):
    return Bullets(tuple(items))


def table(head, rows, align=None):
    return Table(tuple(head), tuple(tuple(row) for row in rows), tuple(align) if align else None)


def block_markdown(block):
    if isinstance(block, Heading):
        return ["#" * block.level + " " + block.text]
    if isinstance(block, Lines):
        return list(block.lines)
    if isinstance(block, Bullets):
        return [f"- {item}" for item in block.items]
    return markdown(list(block.head), [list(row) for row in block.rows], list(block.alignment))


def to_markdown(blocks):
    """The blocks as Markdown lines, a blank line between two blocks."""
    printed = []
    for block in blocks:
        if printed:
            printed.append("")
        printed += block_markdown(block)
    return printed
