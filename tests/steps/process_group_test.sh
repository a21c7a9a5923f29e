#!/bin/sh
# What a step leaves behind (steps/process-group.sh): a script killed with SIGKILL while it
# starts a step, before or while the step's processes set their parent-death signal, leaves none
# of them running; a child that leaves the step's process group (setpgid) is still named as left
# running and ended, since it keeps the session.
# Usage: process_group_test.sh SOURCE_DIR
set -u
if [ $# -ne 1 ]; then
    echo "usage: process_group_test.sh SOURCE_DIR" >&2
    exit 2
fi
source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/process-group.XXXXXX")
trap 'pkill -KILL -f "$work/marker" 2>/dev/null; rm -rf "$work"' EXIT
. "$source_dir/tests/check.sh"
# The marker is a copy of sleep under a name of this run, so that its processes can be counted.
cp "$(command -v sleep)" "$work/marker"
running() { pgrep -c -f "$work/marker" || :; }
settle() { for _ in $(seq 50); do [ "$(running)" -eq 0 ] && return; sleep 0.1; done; }

# The script runs a step and is killed from beside it after a delay that varies from round to
# round, from none to 90 ms: before the step's first process sets its parent-death signal, while
# timeout's child is between its fork and its prctl, or once all is set.
cat >"$work/killed.sh" <<SCRIPT
. "$source_dir/steps/process-group.sh"
if [ "\$1" = 0 ]; then kill -KILL \$\$ & else (sleep "0.0\$1" && kill -KILL \$\$) & fi
run_step "$work/marker" 60
SCRIPT
for round in 0 0 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9; do
    sh "$work/killed.sh" "$round" 2>/dev/null
done
settle
check "$(running)" "a step outlived the script that ran it: $(running) processes of $work/marker still run"

# A child in a process group of its own keeps the session: named, then ended.
cat >"$work/left.sh" <<SCRIPT
. "$source_dir/steps/process-group.sh"
run_step perl -e 'if (fork() == 0) { setpgrp(0, 0); exec("$work/marker", "60") } exit 0'
printf '%s\n' "\$step_left"
SCRIPT
left=$(sh "$work/left.sh")
case $left in *"$work/marker 60"*) status=0 ;; *) status=1 ;; esac
check $status "a child in a process group of its own was not named as left running: '$left'"
settle
check "$(running)" "a child in a process group of its own still runs after its step"
finish
