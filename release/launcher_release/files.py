"""Files read whole, known to be read whole: opened without blocking (a FIFO or a device named
as a file cannot stall the check), and read only when they are regular files."""
import os
import stat

from .display import shown
from .errors import CannotCheck, Refused


def read_all(path, what, limit=None):
    """PATH's bytes; CannotCheck when it is not a regular file, cannot be read, or changed size
    while it was read; Refused when it holds more than LIMIT bytes (None: no limit)."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_NOCTTY", 0))
    except OSError as error:
        raise CannotCheck("cannot read %s: %s" % (what, shown(error.strerror or str(error))))
    try:
        status = os.fstat(descriptor)
        if not stat.S_ISREG(status.st_mode):
            raise CannotCheck("cannot read %s: it is not a regular file" % what)
        if limit is not None and status.st_size > limit:
            raise Refused("is not a launcher or package: it holds %d bytes, and no file of more than %d bytes is "
                          "checked" % (status.st_size, limit))
        with os.fdopen(descriptor, "rb") as file:
            descriptor = None
            data = file.read(status.st_size + 1)
        if len(data) != status.st_size:
            raise CannotCheck("%s changed while it was read" % what)
        return data
    except OSError as error:
        raise CannotCheck("cannot read %s: %s" % (what, shown(error.strerror or str(error))))
    finally:
        if descriptor is not None:
            os.close(descriptor)
