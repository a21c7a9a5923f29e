# shellcheck shell=sh disable=SC2034,SC2154 # sets node for, and reads source_dir, npm_tools and npm_dir from, the script that sources it
# Sourced by the tests that run npm tools, with source_dir, npm_tools (the folder whose
# package.json and package-lock.json pin the tools, and whose .npmrc, where there is one, npm
# reads) and npm_dir (where they are installed) set: sets node to a Node.js 20.18 or later (the
# machine's own, or the pinned one that find-node20 installs into $npm_dir/node20) and installs
# the tools into $npm_dir/node_modules, again only when the lock file changes. A machine that
# can have no such Node.js skips the test (status 77). npm runs on the machine's own Node.js,
# which trusts the system's certificates (the pinned binary trusts only its own bundle); an
# older one (Debian 12's 18) warns of the engine and installs all the same.
mkdir -p "$npm_dir"
status=0
node=$("$source_dir/tools/find-node20" "$npm_dir/node20" 2>"$npm_dir/find-node20.log") || status=$?
case $status in
0) ;;
3) printf '%s\n' "SKIPPED: $(cat "$npm_dir/find-node20.log")"; exit 77 ;;
*) cat "$npm_dir/find-node20.log"; exit 1 ;;
esac
if [ ! -d "$npm_dir/node_modules" ] || ! cmp -s "$npm_tools/package-lock.json" "$npm_dir/package-lock.json"; then
    rm -rf "$npm_dir/node_modules" "$npm_dir/.npmrc"
    cp "$npm_tools/package.json" "$npm_tools/package-lock.json" "$npm_dir/"
    [ ! -f "$npm_tools/.npmrc" ] || cp "$npm_tools/.npmrc" "$npm_dir/"
    (cd "$npm_dir" && npm ci --no-audit --no-fund --loglevel=error) ||
        { printf '%s\n' "cannot install the npm tools that $npm_tools/package-lock.json pins"; exit 1; }
fi
