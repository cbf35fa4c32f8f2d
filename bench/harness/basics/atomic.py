"""Files written whole or not at all: a temporary file beside the target, renamed
over it once complete. Only a regular file (or none) is ever replaced: "-" is
standard output, a FIFO is written through in place (the reader gets the whole text
or, on a failure, nothing), and any other file that is not a regular one (a device,
a socket) is refused, never replaced."""

import contextlib
import errno
import os
import shutil
import stat
import sys
import tempfile
from pathlib import Path

STANDARD_OUTPUT = "-"
# What a command says when the reader of its table went away before its end (printed).
NOT_SHOWN = "{}: the table was cut short: its reader closed the pipe"


def is_standard_output(path):
    return path is not None and str(path) == STANDARD_OUTPUT


def special_kind(path):
    """What path names when it exists and is not a regular file ("a FIFO", "a character
    device", ...), its links followed; None for a regular file or nothing."""
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return None
    kinds = (
        (stat.S_ISFIFO, "a FIFO"),
        (stat.S_ISCHR, "a character device"),
        (stat.S_ISBLK, "a block device"),
        (stat.S_ISSOCK, "a socket"),
        (stat.S_ISDIR, "a directory"),
    )
    return next((name for test, name in kinds if test(mode)), None)


def never_replaced(path, kind):
    """The refusal of an output path that is neither a regular file nor a FIFO."""
    return OSError(
        errno.EEXIST,
        f"{kind}, not a regular file, so it is never replaced or written "
        f"(- writes to standard output)",
        str(path),
    )


@contextlib.contextmanager
def replaced_atomically(path):
    """Yields a temporary file beside path for the caller to fill; once the block ends
    well, the file becomes path in one rename (with the mode a new file would get), so
    that path either does not exist or is complete. On any failure it is removed. For
    "-" or a FIFO the file is made in the temporary directory and, once complete,
    copied to standard output or into the FIFO; anything else not a regular file is
    refused (OSError) before the block runs."""
    kind = None if is_standard_output(path) else special_kind(path)
    if is_standard_output(path) or kind == "a FIFO":
        yield from _written_through(path)
        return
    if kind:
        raise never_replaced(path, kind)
    path = Path(path)
    handle, temporary = tempfile.mkstemp(
        prefix=f".{path.name}.", suffix=path.suffix, dir=path.parent
    )
    os.close(handle)
    try:
        yield temporary
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)
        kind = special_kind(path)  # made while the caller wrote
        if kind:
            raise never_replaced(path, kind)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def _written_through(path):
    handle, temporary = tempfile.mkstemp(prefix="idbench-output.")
    os.close(handle)
    try:
        yield temporary
        with open(temporary, "rb") as source:
            if is_standard_output(path):
                sys.stdout.flush()
                shutil.copyfileobj(source, getattr(sys.stdout, "buffer", None) or _Text(sys.stdout))
                sys.stdout.flush()
            else:
                with open(path, "wb") as fifo:
                    shutil.copyfileobj(source, fifo)
    finally:
        os.unlink(temporary)


class _Text:
    """A text stream (the tests' standard output) taking bytes, as UTF-8."""

    def __init__(self, stream):
        self.stream = stream

    def write(self, data):
        self.stream.write(data.decode("utf-8"))


def write_atomically(path, text):
    with replaced_atomically(path) as temporary:
        Path(temporary).write_text(text, encoding="utf-8")


def kept_elsewhere(path, text, error):
    """When `text` could not be written to path (error, an OSError): writes it to a new
    file in the system's temporary directory instead, so that what was measured is not
    lost; the line that says where, or that it is lost too."""
    path = Path(path)
    why = error.strerror or str(error)
    try:
        handle, fallback = tempfile.mkstemp(prefix=f"{path.stem}.", suffix=path.suffix)
        with os.fdopen(handle, "w", encoding="utf-8") as file:
            file.write(text)
    except OSError as second:
        return (
            f"{path} could not be written ({why}), nor a copy in "
            f"{tempfile.gettempdir()} ({second.strerror or second}): it is lost"
        )
    return f"{path} could not be written ({why}): the record is in {fallback} instead"


def printed(command, text, stream):
    """Prints text on a standard stream, flushed. When its reader has gone (a pipe into
    head) it says so on standard error, in command's name, and points the stream at
    /dev/null so that nothing later fails on it and the command can still write its
    files."""
    try:
        print(text, file=stream, flush=True)
    except BrokenPipeError:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, stream.fileno())
        os.close(null)
        print(NOT_SHOWN.format(command), file=sys.stderr, flush=True)
