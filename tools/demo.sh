#!/bin/sh
# The main job: a small database of molecular formulas, made on the first run,
# then listed, searched by name, read and checked with "vxbase db".
# usage: tools/demo.sh [TOOL [DATABASE]]   (defaults: build/vxbase build/demo.db)
set -e
tool=${1:-build/vxbase}
db=${2:-build/demo.db}
if [ ! -f "$db" ]; then
  "$tool" db create "$db" --keys 16 --buckets 31 --unit 1 --title "demo molecules"
  for entry in benzene=C6H6 ethanol=C2H6O caffeine=C8H10N4O2 aspirin=C9H8O4 water=H2O; do
    printf '%s' "${entry#*=}" | "$tool" db put "$db" "${entry%%=*}" - > /dev/null
  done
  echo "created $db"
fi
echo "== keys (key, capacity, name)"
"$tool" db ls "$db"
echo "== key of caffeine"
"$tool" db find "$db" caffeine
echo "== record of caffeine"
"$tool" db get "$db" --name caffeine
echo
echo "== check"
"$tool" db check "$db"
