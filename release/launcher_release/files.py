"""Files read whole, known to be read whole."""
import os

from .display import shown
from .errors import CannotCheck


def read_all(path, what):
    """PATH's bytes; CannotCheck when it cannot be read, or changed size while it was read."""
    try:
        with open(path, "rb") as file:
            data = file.read()
            if len(data) != os.fstat(file.fileno()).st_size:
                raise CannotCheck("%s changed while it was read" % what)
            return data
    except OSError as error:
        raise CannotCheck("cannot read %s: %s" % (what, shown(error.strerror or str(error))))
