"""tools/refresh-docs: every block a tool printed into the README and the pages under
docs/, and every chart and page committed under docs/, made anew from the records
beside them (the lists: commands.committed_docs), each stale file's part named; with
--check only named. Change a tool or a table, refresh, read the diff."""

import argparse
import sys
from pathlib import Path

from harness import ROOT, BenchError
from harness.basics.atomic import replaced_atomically
from harness.commands.committed_docs import DRAWN, doc_pages, drawn_anew, remade_page


def refreshed(root=ROOT, write=True):
    """What of the docs under root is stale, a line each (a page's blocks by their
    command, a chart or page by its path); when write, each made anew, once every one
    was made (a command that fails leaves every file as it was)."""
    root = Path(root)
    found, anew = [], {}
    for page in doc_pages(root):
        text = page.read_text(encoding="utf-8")
        try:
            new, stale = remade_page(text, root)
        except BenchError as error:
            raise BenchError(f"{page.relative_to(root)}: {error}") from error
        found += [f"{page.relative_to(root)}: {command}" for command in stale]
        if new != text:
            anew[page] = new.encode("utf-8")
    for picture in DRAWN:
        made, path = drawn_anew(picture, root), root / picture
        if not path.is_file() or path.read_bytes() != made:
            found.append(picture)
            anew[path] = made
    for path, made in anew.items() if write else ():
        with replaced_atomically(path) as temporary:
            Path(temporary).write_bytes(made)
    return found


def main(argv):
    parser = argparse.ArgumentParser(
        prog="tools/refresh-docs",
        description="Remakes the printed blocks, charts and pages of the docs.",
    )
    parser.add_argument(
        "--check", action="store_true", help="only name what is stale (exit 1 if anything is)"
    )
    options = parser.parse_args(argv)
    try:
        found = refreshed(ROOT, write=not options.check)
    except (BenchError, OSError) as error:
        print(f"tools/refresh-docs: {error}", file=sys.stderr)
        return 2
    for line in found:
        print(f"{'stale' if options.check else 'remade'}: {line}")
    return 1 if options.check and found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
