#!/bin/sh
# ORDER BY over a table of about 1 GB through the SQL layer, and the peak resident memory of
# the process that sorts (goal: under 300 MB). Builds the table with sql_sort_memory in a
# fresh directory under $TMPDIR (or /tmp), measures the sort with /usr/bin/time -v, removes
# the directory afterwards.
#
#   bench/sql_sort_memory.sh BUILD_DIR [MEGABYTES]     (default 1000)
#
# BUILD_DIR is a build directory with the sql_sort_memory target built
# (cmake --build BUILD_DIR --target sql_sort_memory).
set -eu

build_dir=${1:?usage: sql_sort_memory.sh BUILD_DIR [MEGABYTES]}
megabytes=${2:-1000}
program="$build_dir/bench/sql_sort_memory"
[ -x "$program" ] || { echo "sql_sort_memory.sh: $program is not built" >&2; exit 2; }

base=${TMPDIR:-/tmp}
# The table, once more in sorted runs, and room to spare.
needed_kb=$((megabytes * 1000 * 5 / 2))
free_kb=$(df -Pk "$base" | awk 'NR == 2 { print $4 }')
if [ "$free_kb" -lt "$needed_kb" ]; then
  echo "sql_sort_memory.sh: $base has $free_kb KB free, $needed_kb KB needed" >&2
  exit 1
fi

work=$(mktemp -d "$base/sql_sort_memory.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

"$program" build "$work/db" "$megabytes"
echo "table on disk: $(du -sm "$work/db" | cut -f1) MB"
/usr/bin/time -v "$program" sort "$work/db" 2> "$work/time.txt"
grep -E "Maximum resident set size|Elapsed \(wall clock\)" "$work/time.txt"
peak_kb=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt")
echo "peak resident: $((peak_kb / 1024)) MB (goal: under 300 MB)"
