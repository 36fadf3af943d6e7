#!/usr/bin/env bash
# tools/quickstart.sh run by a user who is not root, with a package missing:
# nothing is built or installed, stdout is empty, and stderr holds exactly one
# line naming the apt-get command, with the installed packages left out of it.
# usage: quickstart_not_root.sh PROJECT_SRC
set -euo pipefail
project=$1
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
mkdir "$tmp/tools"
cp "$project/tools/quickstart.sh" "$tmp/tools/"
printf '# test list\ncoreutils\n\nvxbase-no-such-package\n' > "$tmp/tools/debian-packages.txt"
chmod -R a+rX "$tmp/tools"

as_user=()
if [ "$(id -u)" -eq 0 ]; then as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups); fi
status=0
"${as_user[@]}" sh "$tmp/tools/quickstart.sh" test "$tmp/build" > "$tmp/out" 2> "$tmp/err" || status=$?
expected="quickstart: missing Debian packages; install them as root with: apt-get install -y vxbase-no-such-package"
[ "$status" -eq 1 ] || { echo "exit status $status, expected 1"; cat "$tmp/err"; exit 1; }
[ ! -s "$tmp/out" ] || { echo "stdout not empty:"; cat "$tmp/out"; exit 1; }
[ "$(cat "$tmp/err")" = "$expected" ] || { echo "stderr:"; cat "$tmp/err"; echo "expected: $expected"; exit 1; }
[ "$(wc -l < "$tmp/err")" -eq 1 ] || { echo "more than one line on stderr"; exit 1; }
[ ! -e "$tmp/build" ] || { echo "a build was started"; exit 1; }
echo "quickstart: as a user, one line with the apt-get command"
