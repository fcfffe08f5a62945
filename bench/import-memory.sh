#!/bin/sh
# The importer's peak resident memory and speed by the file's length, on one core, side by side
# with another build of quorvel-import (say, one kept from before a change): tone speech of 1 min,
# 12.7 min, 1 h and 2 h (AAC, sentences with pauses) and 536 s without a pause (WAV, a hard cut
# every 45 s). Each line: the file, the program, then the median over RUNS runs of CPU seconds
# (user + system), wall seconds and peak resident memory (MB) as /usr/bin/time reports them.
#   bench/import-memory.sh [BUILD-DIR] [CORE] [RUNS] [OTHER-QUORVEL-IMPORT]
set -e
build=${1:-build/release}
core=${2:-0}
runs=${3:-3}
other=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$(dirname "$0")/tone-sentences.py" "$build/tools/murmelix-tones" "$work" \
    1min=6 12.7min=79 1h=375 2h=750 --pause-free pause-free=60
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for file in 1min.m4a 12.7min.m4a 1h.m4a 2h.m4a pause-free.wav; do
    for program in "$build/tools/quorvel-import" $other; do
        : >"$work/runs"
        for run in $(seq "$runs"); do
            /usr/bin/time -f "%U %S %e %M" -o "$work/time" taskset -c "$core" "$program" --tones "$work/$file" \
                >/dev/null 2>&1
            awk '{ printf "%.2f %.2f %d\n", $1 + $2, $3, $4 / 1024 }' "$work/time" >>"$work/runs"
        done
        printf '%s %s: cpu %s s · wall %s s · peak %s MB\n' "$file" "$program" \
            "$(cut -d' ' -f1 "$work/runs" | median)" "$(cut -d' ' -f2 "$work/runs" | median)" \
            "$(cut -d' ' -f3 "$work/runs" | median)"
    done
done
