"""The harness's layers, lowest first: each a folder of the package, and a module's
layer the folder it is in, which says what it may import. A module imports from its
own layer or the ones below, never from one above, and no two modules import each
other however indirectly (tests/harness/basics/imports_test.py checks both;
docs/developing.md draws them). The package's own __init__ is of the lowest."""

# (folder, what it holds): a module new to the package goes in one of them.
LAYERS = (
    (
        "basics",
        "what knows nothing of idbench's figures: numbers in words, statistics, files "
        "written whole, the machine's fingerprint, this list",
    ),
    (
        "recorded",
        "what a record is: its figures, programs, warning kinds, context, versions and "
        "schema, and its loading",
    ),
    (
        "measuring",
        "how a record is made: the setups, the programs started and timed, the batch",
    ),
    (
        "worked_out",
        "what is worked out from records: the machines they were made on, the "
        "comparison's verdicts, the stopping rule, the simulated machine",
    ),
    (
        "shown",
        "how records are shown: text blocks, reports, comparisons, charts, pages, what "
        "the simulated machine found",
    ),
    (
        "commands",
        "the command lines: one module per entry point (each bench/ script runs the "
        "module of its name), and the options they share",
    ),
)

# The scripts that run a command (python -m harness.commands.NAME, NAME the script's
# own without .sh).
ENTRY_POINTS = (
    "bench/compare",
    "bench/export",
    "bench/platforms",
    "bench/report",
    "bench/run.sh",
    "bench/simulate",
)
