"""Starts one program and reports on it: python3 -I -S launcher.py FD HOLD CPUS PROGRAM [ARG…].

The bench's own peak memory must not leak into idbench's: on Linux a child's maximum
resident size starts from the memory of the process it was forked from and is kept
across exec, and the harness, with scipy and jsonschema loaded, is larger than
idbench. So the harness starts this small process (no site packages, nothing of the
harness imported), which forks the program, and reads the program's own figures
from wait4 here. Whatever this launcher holds when it forks (a few MiB) is the floor
of the figure.

CPUS is "any", or the CPUs (comma-separated numbers) the program is pinned to: set in
the forked child before exec, so that the program runs there from its first
instruction and the launcher itself does not.

HOLD is "-", or a file descriptor of a pipe from the caller, who, told the pid, can open
counters on the program before its first instruction: the forked child waits for one
byte "g" on it before exec (and ends with 127 when the pipe closes without it), and once
the program has ended the launcher leaves it unreaped (its /proc entries still there)
until the caller has closed its end, so that the caller can read its counters last.

On FD it writes "pid N" once the program is forked, then, once it has ended,
"io SYSCW WCHAR" (its /proc/PID/io as a zombie; absent where unreadable),
"peak_rss_kib K", "cpu_us USER KERNEL" and "switches VOLUNTARY INVOLUNTARY" (from
wait4) and "status S" (its exit status, or 128 + the signal that ended it).
Standard input, output and error are the program's. It exits with the program's
status; 127 when the program cannot be started or pinned.

Ctrl-C reaches the whole process group: the program ends by it (unless it was started
with SIGINT ignored), while the launcher ignores it, so that it still reports how the
program ended (status 130) rather than dying with a traceback of its own; the harness
ends the launcher itself."""

import os
import signal
import sys


def main():
    report = int(sys.argv[1])
    hold = None if sys.argv[2] == "-" else int(sys.argv[2])
    cpus = None if sys.argv[3] == "any" else {int(cpu) for cpu in sys.argv[3].split(",")}
    command = sys.argv[4:]
    os.set_inheritable(report, False)
    if hold is not None:
        os.set_inheritable(hold, False)
    # What SIGINT was when the launcher started, for the program: ignored, or not.
    inherited = (
        signal.SIG_IGN if signal.getsignal(signal.SIGINT) == signal.SIG_IGN else signal.SIG_DFL
    )
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    pid = os.fork()
    if pid == 0:
        try:
            signal.signal(signal.SIGINT, inherited)
            if hold is not None and os.read(hold, 1) != b"g":
                os._exit(127)
            if cpus is not None:
                os.sched_setaffinity(0, cpus)
            os.execvp(command[0], command)
        except OSError as error:
            os.write(2, f"launcher: cannot start {command[0]}: {error}\n".encode())
        os._exit(127)
    # The program's output is its own: the caller sees its end when the program ends.
    os.close(1)
    os.write(report, f"pid {pid}\n".encode())
    os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
    while hold is not None and os.read(hold, 4096):
        pass
    lines = []
    try:
        with open(f"/proc/{pid}/io", encoding="ascii") as io:
            values = dict(line.split(": ") for line in io.read().splitlines())
        lines.append(f"io {int(values['syscw'])} {int(values['wchar'])}")
    except (OSError, KeyError, ValueError):
        pass
    _, status, usage = os.wait4(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    code = 128 - code if code < 0 else code
    lines += [
        f"peak_rss_kib {usage.ru_maxrss}",
        f"cpu_us {round(usage.ru_utime * 1e6)} {round(usage.ru_stime * 1e6)}",
        f"switches {usage.ru_nvcsw} {usage.ru_nivcsw}",
        f"status {code}",
    ]
    os.write(report, ("\n".join(lines) + "\n").encode())
    return code


if __name__ == "__main__":
    sys.exit(main())
