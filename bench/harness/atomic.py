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
