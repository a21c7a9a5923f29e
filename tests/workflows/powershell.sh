#!/bin/sh
# Parses PowerShell that cannot run here with the PowerShell grammar that package-lock.json pins
# (installed from npm into WORK_DIR, tests/npm-tools.sh): the PowerShell steps of each workflow FILE
# (.yml), the ```powershell blocks of each document (.md), and each script (.ps1). A syntax error
# fails the test with the file and line (powershell_syntax.py).
# Usage: powershell.sh SOURCE_DIR WORK_DIR FILE...
set -eu
if [ $# -lt 3 ]; then
    echo "usage: powershell.sh SOURCE_DIR WORK_DIR FILE..." >&2
    exit 2
fi
source_dir=$1
work=$2
shift 2
npm_tools=$source_dir/tests/workflows
npm_dir=$work
# shellcheck source=../npm-tools.sh
. "$source_dir/tests/npm-tools.sh"
exec /usr/bin/python3 "$source_dir/tests/workflows/powershell_syntax.py" "$node" "$work/node_modules" "$@"
