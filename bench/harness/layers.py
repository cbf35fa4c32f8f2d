"""The harness's layers, lowest first: each module's place, and so what it may import.
A module imports from its own layer or the ones below, never from one above, and no
two modules import each other however indirectly (tests/harness/imports_test.py
checks both; docs/developing.md draws them)."""

# (layer, what it holds, its modules): a module new to the package goes in one of them.
LAYERS = (
    (
        "basics",
        "what knows nothing of idbench's figures: numbers in words, statistics, files "
        "written whole, the machine's fingerprint, how busy its CPUs were, this table",
        (
            "__init__",
            "atomic",
            "cpu_load",
            "layers",
            "machine",
            "output_paths",
            "sequential",
            "stats",
            "text",
        ),
    ),
    (
        "record",
        "what a record is: its figures, programs, warning kinds, context, versions and "
        "schema, and its loading",
        (
            "context",
            "counter_checks",
            "counter_figures",
            "counters",
            "documents",
            "figure_kinds",
            "figures",
            "programs",
            "record",
            "schema",
            "upgrades",
            "warning_checks",
            "warning_kinds",
        ),
    ),
    (
        "measuring",
        "how a record is made: the setups, the programs started and timed, the batch",
        (
            "batch",
            "boundaries",
            "checkpoint",
            "launching",
            "measure",
            "program_runs",
            "resume",
            "setups",
            "sink",
        ),
    ),
    (
        "worked out",
        "what is worked out from records: the machines they were made on, the "
        "comparison as data, the simulated machine",
        ("comparison_data", "machines"),
    ),
    (
        "shown",
        "how records are shown: text blocks, reports, comparisons, charts, pages",
        (
            "blocks",
            "chart",
            "compare",
            "comparison_chart",
            "counter_report",
            "finding",
            "gnuplot",
            "html",
            "html_charts",
            "html_records",
            "html_tables",
            "report",
            "simulate_model",
            "simulate_sequential",
            "simulate_table",
            "views",
        ),
    ),
    (
        "commands",
        "the command lines: one module per entry point (each bench/ script runs its "
        "module), and the options they share",
        (
            "cli",
            "compare_cli",
            "export",
            "help_format",
            "option_values",
            "platforms",
            "report_cli",
            "run",
            "simulate",
            "until_clear",
        ),
    ),
)

# The module each entry point runs (python -m harness.MODULE).
ENTRY_POINTS = {
    "bench/compare": "compare_cli",
    "bench/export": "export",
    "bench/platforms": "platforms",
    "bench/report": "report_cli",
    "bench/run.sh": "run",
    "bench/simulate": "simulate",
}


def layer_of():
    """Each module's layer, by its place from the bottom (0)."""
    return {module: place for place, (_, _, modules) in enumerate(LAYERS) for module in modules}
