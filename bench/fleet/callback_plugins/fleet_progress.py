"""Shows each host's bench run while the fleet's playbook waits for it: the progress line
bench/fleet/run-state read there ("repeat N of M, ..., about T left"), one line a poll, so
at most one a host every poll_every seconds, in place of the "FAILED - RETRYING" line the
standard output prints for each poll. Loaded with the playbook, beside it."""

from ansible.plugins.callback import CallbackBase

# The task whose retries are the polls of a run (bench/fleet/run.yml, collect_run.yml).
FOLLOWED = "The bench run, followed until it ends"
# How the standard output shows each retry of a task run until a condition holds.
RETRYING = "FAILED - RETRYING: ["


def is_poll(message):
    """Whether a line the standard output shows is a poll of a run, worded as a failure."""
    return message.startswith(RETRYING) and f"]: {FOLLOWED} (" in message


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "notification"
    CALLBACK_NEEDS_ENABLED = False
    CALLBACK_NAME = "fleet_progress"

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        # A play cannot choose its standard output, and that output words each poll as a
        # failure: its lines pass through the one display every callback shares, so the
        # polls' are left out there (this callback shows each poll's progress instead).
        shown = self._display.display
        if not getattr(shown, "leaves_out_polls", False):

            def display(message, *args, **kwargs):
                if not is_poll(str(message)):
                    shown(message, *args, **kwargs)

            display.leaves_out_polls = True
            self._display.display = display

    def v2_runner_retry(self, result):
        if not result._task.get_name().startswith(FOLLOWED):
            return
        lines = result._result.get("stdout_lines") or []
        if len(lines) > 1:
            self._display.display(f"{result._host.get_name()}: {lines[1]}")
