# shellcheck shell=sh disable=SC2034,SC2154 # sets node for, and reads source_dir and work from, the script that sources it
# Sourced by lint.sh and powershell.sh with source_dir and work set: sets node to a Node.js 20.18
# or later (the machine's own, or the pinned one that find-node20 installs beside the tools) and
# installs the npm tools that package-lock.json pins into $work/node_modules, again only when the
# lock file changes. A machine that can have no such Node.js skips the test (status 77). npm may
# run on an older Node.js (Debian 12's 18 warns of the engine, and installs all the same).
here=$source_dir/tests/workflows
mkdir -p "$work"
status=0
node=$("$source_dir/tools/find-node20" "$work/node20" 2>"$work/find-node20.log") || status=$?
case $status in
0) ;;
3) printf '%s\n' "SKIPPED: $(cat "$work/find-node20.log")"; exit 77 ;;
*) cat "$work/find-node20.log"; exit 1 ;;
esac
if [ ! -d "$work/node_modules" ] || ! cmp -s "$here/package-lock.json" "$work/package-lock.json"; then
    rm -rf "$work/node_modules"
    cp "$here/package.json" "$here/package-lock.json" "$here/.npmrc" "$work/"
    (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
fi
