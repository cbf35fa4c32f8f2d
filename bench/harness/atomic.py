"""Files written whole or not at all: a temporary file beside the target, renamed
over it once complete."""

import contextlib
import os
import tempfile
from pathlib import Path


@contextlib.contextmanager
def replaced_atomically(path):
    """Yields a temporary file beside path for the caller to fill; once the block ends
    well, the file becomes path in one rename (with the mode a new file would get), so
    that path either does not exist or is complete. On any failure it is removed."""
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
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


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
