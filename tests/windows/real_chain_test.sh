#!/bin/sh
# Starts the launcher as a user would, with Wine's own rundll32.exe and url.dll, and checks on
# the receiving side: the browser opener (xdg-open, found first on the Unix PATH) must be
# handed the support page's URL exactly once and unchanged, and the launcher must exit 0.
# Usage: real_chain_test.sh WINE_RUN PREFIX LAUNCHER URL
set -u
wine_run=$1 prefix=$2 launcher=$3 url=$4

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin" "$scratch/cwd"
cat >"$scratch/bin/xdg-open" <<SCRIPT
#!/bin/sh
# One line per call: the number of arguments, then each argument in brackets.
line="\$#"
for argument in "\$@"; do line="\$line [\$argument]"; done
printf '%s\n' "\$line" >>"$scratch/opened"
SCRIPT
chmod +x "$scratch/bin/xdg-open"

cd "$scratch/cwd" || exit 1
PATH="$scratch/bin:$PATH" "$wine_run" "$prefix" "$launcher" --url https://other.example/ "two words"
status=$?

# The chain runs on after the launcher exits; give it time, then a little more for any second call.
for _ in $(seq 100); do
    [ -s "$scratch/opened" ] && break
    sleep 0.2
done
sleep 2

failures=0
if [ "$status" -ne 0 ]; then
    echo "FAIL: the launcher exited with status $status"
    failures=$((failures + 1))
fi
expected="1 [$url]"
opened=$(cat "$scratch/opened" 2>/dev/null)
if [ "$opened" != "$expected" ]; then
    printf 'FAIL: the browser opener was called with:\n%s\nexpected exactly one call:\n%s\n' "${opened:-(nothing)}" "$expected"
    failures=$((failures + 1))
fi
echo "$((2 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
