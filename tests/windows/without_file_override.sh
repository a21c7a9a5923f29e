#!/bin/sh
# Runs a command without the two capabilities that let root read any file, so that a
# directory with mode 000 is unreadable to the command even when the tests run as root.
# Usage: without_file_override.sh COMMAND [ARGS...]
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    exec setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search "$@"
fi
exec "$@"
