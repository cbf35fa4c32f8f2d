"""The shape of every command's --help: what it does in two or three lines, one line
per option, and the section of the docs with the full story; written to fit 80
columns, so that nothing is wrapped (tests/harness/commands/help_test.py checks it). An
option joins with one more add_argument and a help of one short line."""

import argparse

# Where each option's help starts: room for the longest "--option METAVAR".
HELP_COLUMN = 24


class OneLineEach(argparse.RawDescriptionHelpFormatter):
    """The description and the story as written; each option and its help on a line."""

    def __init__(self, prog):
        super().__init__(prog, max_help_position=HELP_COLUMN)


def story_line(section, exits=None):
    """Its exit statuses in a line, when given, and where the full story is: a section
    of the docs, as page#anchor."""
    return (f"Exit status: {exits}.\n" if exits else "") + f"The full story: {section}."


def command_parser(prog, what, section, usage=None, exits=None, **keywords):
    """A command's parser: what is what it does (two or three lines), section the docs'
    page#anchor that tells the rest, exits its exit statuses in a line."""
    return argparse.ArgumentParser(
        prog=prog,
        usage=usage,
        description=what,
        epilog=story_line(section, exits),
        formatter_class=OneLineEach,
        **keywords,
    )
