"""The build tree's settings, read from its package-settings.sh by the shell, as build-package
reads them: quoting and all, so that every tool sees the same values."""
import os

from .display import shown
from .errors import BadSettings

# Sources the file, then prints each setting named after it, each ended by a NUL byte.
PRINT_SETTINGS = '. "$1" && shift && for name in "$@"; do eval "value=\\${$name-}"; printf "%s\\0" "$value"; done'


def read_settings(path, names, runner):
    """{name: value} of NAMES in the settings file PATH; BadSettings when the shell cannot read
    it or a setting is unset or empty."""
    result = runner.run(["sh", "-c", PRINT_SETTINGS, "sh", os.path.abspath(path)] + list(names))
    if result.returncode != 0:
        raise BadSettings("cannot read the settings %s: %s"
                          % (shown(path), result.stderr.decode(errors="replace").strip()))
    values = result.stdout.decode("utf-8", "surrogateescape").split("\0")[:len(names)]
    settings = dict(zip(names, values))
    missing = [name for name in names if not settings.get(name)]
    if missing:
        raise BadSettings("%s sets no %s: reconfigure the build tree" % (shown(path), ", ".join(missing)))
    return settings
