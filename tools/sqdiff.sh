#!/bin/bash
# sqdiff.sh OTHER_INTERPRETER FILE.nut...
# Runs each script with build/bin/sqrun and with another Squirrel 3.1
# interpreter (its command-line runner, e.g. the language's own `sq`), in the
# script's folder, and shows where their printed output or error output
# differ. Addresses in "(table : 0x...)" texts are masked. Exit statuses are
# not compared: the runners' conventions differ. For people checking the
# engine; no build or test calls it.
#
# SQRUN=path overrides build/bin/sqrun; MEMORY_KB=n limits each run's memory
# (default 2 GB: the other interpreter may grow its stack without bound).
set -u
if [ $# -lt 2 ]; then
  echo "usage: $0 OTHER_INTERPRETER FILE.nut..." >&2
  exit 2
fi
other=$(realpath "$1")
shift
here=$(dirname "$(realpath "$0")")
ours=$(realpath "${SQRUN:-$here/../build/bin/sqrun}")
limit=${MEMORY_KB:-2000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mask() { sed -E 's/(0x)+[0-9a-fA-F]+/0xADDR/g'; }

# run RUNNER FILE PREFIX: writes PREFIX.out, PREFIX.err and PREFIX.status
run() {
  (cd "$(dirname "$2")" && ulimit -v "$limit" && timeout 20 "$1" "$(basename "$2")" \
    > "$3.out" 2> "$3.err"; echo $? > "$3.status")
}

differing=0
for script in "$@"; do
  run "$ours" "$script" "$work/ours"
  run "$other" "$script" "$work/other"
  for stream in out err; do
    mask < "$work/ours.$stream" > "$work/ours.$stream.m"
    mask < "$work/other.$stream" > "$work/other.$stream.m"
  done
  if ! cmp -s "$work/ours.out.m" "$work/other.out.m" || ! cmp -s "$work/ours.err.m" "$work/other.err.m"; then
    differing=$((differing + 1))
    echo "=== $script (exit status: sqrun $(cat "$work/ours.status"), other $(cat "$work/other.status"))"
    diff "$work/other.out.m" "$work/ours.out.m" | sed 's/^/out /'
    diff "$work/other.err.m" "$work/ours.err.m" | sed 's/^/err /'
  fi
done
echo "$differing of $# differ (< other, > sqrun)"
