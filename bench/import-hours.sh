#!/bin/sh
# The audio importer over an hour and two hours of tone speech (AAC, sentences with pauses), on one
# core, with audio saving off and on; each line is quorvel-import's own figure (real-time factor and
# peak resident memory):
#   bench/import-hours.sh [BUILD-DIR] [CORE]     (default build/release, core 0)
set -e
build=${1:-build/release}
core=${2:-0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$(dirname "$0")/tone-sentences.py" "$build/tools/murmelix-tones" "$work" hour=375 two-hours=750
for file in hour two-hours; do
    for audio in "" --save-audio; do
        printf '%s %s: ' "$file" "${audio:-(no audio)}"
        taskset -c "$core" "$build/tools/quorvel-import" --tones $audio "$work/$file.m4a" 2>&1 >/dev/null | tail -1
    done
done
