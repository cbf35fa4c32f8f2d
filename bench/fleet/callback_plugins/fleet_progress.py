"""Shows each host's bench run while the fleet's playbook waits for it: the progress line
bench/fleet/run-state read there ("repeat N of M, ..., about T left"), one line a poll, so
at most one a host every poll_every seconds. Loaded with the playbook, beside it."""

from ansible.plugins.callback import CallbackBase

# The task whose retries are the polls of a run (bench/fleet/run.yml, collect_run.yml).
FOLLOWED = "The bench run, followed until it ends"


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "notification"
    CALLBACK_NAME = "fleet_progress"
    CALLBACK_NEEDS_ENABLED = False

    def v2_runner_retry(self, result):
        if not result._task.get_name().startswith(FOLLOWED):
            return
        lines = result._result.get("stdout_lines") or []
        if len(lines) > 1:
            self._display.display(f"{result._host.get_name()}: {lines[1]}")
