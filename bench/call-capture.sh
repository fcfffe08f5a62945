#!/bin/sh
# A ten-minute call (both sides talking, 48 kHz) recorded by quorvel-callcap on one core, five
# times; each line is the tool's own figure, the CPU of its path from delivery to the fragmented
# segment files per second of audio, and the last line the median:
#   bench/call-capture.sh [BUILD-DIR] [CORE]     (default build/release, core 0)
set -e
build=${1:-build/release}
core=${2:-0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
text="the quick brown fox jumps over the lazy dog, then naps in the sun. is it? yes, hello world."
for run in 1 2 3 4 5; do
    taskset -c "$core" "$build/tools/quorvel-callcap" --mic-tones "$text" --system-tones "$text" \
        --seconds 600 "$work/calls-$run" | grep '^cpu ' | tee -a "$work/figures"
done
printf 'median: '
sed 's/^cpu \([0-9.]*\)%.*/\1/' "$work/figures" | sort -n | sed -n 3p | sed 's/$/% of one core/'
