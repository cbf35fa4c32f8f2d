"""The harness's layers, lowest first: each module's place, and so what it may import.
A module imports from its own layer or the ones below, never from one above, and no
two modules import each other however indirectly (tests/harness/basics/imports_test.py
checks both; docs/developing.md draws them)."""

# (layer, what it holds, its modules): a module new to the package goes in one of them.
LAYERS = (
    (
        "basics",
        "what knows nothing of idbench's figures: numbers in words, statistics, files "
        "written whole, the machine's fingerprint, this table",
        (
            "__init__",
            "basics.atomic",
            "basics.layers",
            "basics.machine",
            "basics.output_paths",
            "basics.sequential",
            "basics.stats",
            "basics.text",
        ),
    ),
    (
        "record",
        "what a record is: its figures, programs, warning kinds, context, versions and "
        "schema, and its loading",
        (
            "recorded.context",
            "recorded.counters.checks",
            "recorded.counters.figures",
            "recorded.counters.samples",
            "recorded.documents",
            "recorded.figures.kinds",
            "recorded.figures.table",
            "recorded.programs",
            "recorded.record",
            "recorded.schema",
            "recorded.upgrades",
            "recorded.warnings.checks",
            "recorded.warnings.kinds",
        ),
    ),
    (
        "measuring",
        "how a record is made: the setups, the programs started and timed, the batch",
        (
            "measuring.batch",
            "measuring.boundaries",
            "measuring.checkpoint",
            "measuring.launching",
            "measuring.repeats",
            "measuring.program_runs",
            "measuring.resume",
            "measuring.setups",
            "measuring.sink",
        ),
    ),
    (
        "worked out",
        "what is worked out from records: the machines they were made on, the "
        "comparison as data, the simulated machine",
        ("worked_out.comparison", "worked_out.machines"),
    ),
    (
        "shown",
        "how records are shown: text blocks, reports, comparisons, charts, pages",
        (
            "shown.blocks",
            "shown.chart",
            "shown.comparison.verdicts",
            "shown.comparison.chart",
            "shown.counters",
            "shown.finding",
            "shown.gnuplot",
            "shown.html.page",
            "shown.html.charts",
            "shown.html.records",
            "shown.html.tables",
            "shown.report",
            "shown.simulation.model",
            "shown.simulation.sequential",
            "shown.simulation.table",
            "shown.views",
        ),
    ),
    (
        "commands",
        "the command lines: one module per entry point (each bench/ script runs its "
        "module), and the options they share",
        (
            "commands.cli",
            "commands.compare",
            "commands.export",
            "commands.help_format",
            "commands.option_values",
            "commands.platforms",
            "commands.report",
            "commands.run",
            "commands.simulate",
            "commands.until_clear",
        ),
    ),
)

# The module each entry point runs (python -m harness.MODULE).
ENTRY_POINTS = {
    "bench/compare": "commands.compare",
    "bench/export": "commands.export",
    "bench/platforms": "commands.platforms",
    "bench/report": "commands.report",
    "bench/run.sh": "commands.run",
    "bench/simulate": "commands.simulate",
}


def layer_of():
    """Each module's layer, by its place from the bottom (0)."""
    return {module: place for place, (_, _, modules) in enumerate(LAYERS) for module in modules}
