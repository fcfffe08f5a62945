#!/bin/sh
# The launch recovery of an interrupted one-hour call: quorvel-callcap records an hour (both sides
# talking at the start and half-way, silence between; 30 segments of two minutes) and is killed ten
# seconds before its end, so the last segment is torn; then `quorvel-callcap recover` runs the
# application's recovery over it on one core and prints its figure, the seconds from the scan to
# the hand-over to the importer (repair, merge and checks) and the import's own:
#   bench/call-recover.sh [BUILD-DIR] [CORE]     (default build/release, core 0)
set -e
build=${1:-build/release}
core=${2:-0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
near="the quick brown fox jumps over the lazy dog, then naps in the sun. is it? yes, hello world."
far="pack my box with five dozen liquor jugs. how vexingly quick daft zebras jump?"
# The kill ends the recorder with SIGKILL, so its status is not 0.
"$build/tools/quorvel-callcap" --mic-tones "$near" --system-tones "$far" --system-at 1800 \
    --seconds 3600 --kill-at 3590 "$work/calls" >/dev/null 2>&1 || true
segments=$(ls "$work"/calls/*/seg-*.m4a | wc -l)
printf 'recorded: %s segments\n' "$segments"
taskset -c "$core" "$build/tools/quorvel-callcap" recover "$work/calls" --tones
