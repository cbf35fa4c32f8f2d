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
"io SYSCW WCHAR" (its /proc/PID/io as it exits; absent where unreadable),
"peak_rss_kib K", "cpu_us USER KERNEL" and "switches VOLUNTARY INVOLUNTARY" (from
wait4) and "status S" (its exit status, or 128 + the signal that ended it).
Standard input, output and error are the program's. It exits with the program's
status; 127 when the program cannot be started or pinned.

Ctrl-C reaches the whole process group: the program ends by it (unless it was started
with SIGINT ignored), while the launcher ignores it, so that it still reports how the
program ended (status 130) rather than dying with a traceback of its own; the harness
ends the launcher itself."""

import ctypes
import os
import signal
import sys

PTRACE_DETACH, PTRACE_SEIZE = 17, 0x4206
PTRACE_O_TRACEEXIT, PTRACE_EVENT_EXIT = 0x40, 6
WALL = 0x40000000  # waits for a traced child too


def ptrace(request, pid, data):
    """The ptrace call, or None where the C library is not there to make it."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
    except OSError:
        return None
    libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
    return libc.ptrace(request, pid, None, ctypes.c_void_p(data))


def io_line(pid):
    try:
        with open(f"/proc/{pid}/io", encoding="ascii") as io:
            values = dict(line.split(": ") for line in io.read().splitlines())
        return f"io {int(values['syscw'])} {int(values['wchar'])}"
    except (OSError, KeyError, ValueError):
        return None


def io_at_exit(pid):
    """The program's io line read at its exit stop, or None where it ended otherwise
    (killed, or sent a signal, which ends the tracing); it returns once it has ended."""
    # Looked at first and left waiting, so that an end without its stop stays the
    # zombie the caller reads and reaps.
    seen = os.waitid(os.P_PID, pid, os.WEXITED | os.WSTOPPED | os.WNOWAIT | WALL)
    if seen.si_code != os.CLD_TRAPPED:
        return None
    _, status = os.waitpid(pid, os.WUNTRACED | WALL)
    if status >> 8 == signal.SIGTRAP | (PTRACE_EVENT_EXIT << 8):
        line = io_line(pid)
        ptrace(PTRACE_DETACH, pid, 0)
        return line
    # A signal for the program: delivered as it was, and no more tracing.
    ptrace(PTRACE_DETACH, pid, os.WSTOPSIG(status))
    return None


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
    traced = ptrace(PTRACE_SEIZE, pid, PTRACE_O_TRACEEXIT) == 0
    # The program's output is its own: the caller sees its end when the program ends.
    os.close(1)
    os.write(report, f"pid {pid}\n".encode())
    at_exit = io_at_exit(pid) if traced else None
    os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
    while hold is not None and os.read(hold, 4096):
        pass
    line = at_exit or io_line(pid)
    lines = [line] if line else []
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
