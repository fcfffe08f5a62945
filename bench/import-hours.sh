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
python3 - "$build/tools/murmelix-tones" "$work" <<'PY'
import subprocess, sys
tones, work = sys.argv[1], sys.argv[2]
s = ["the quick brown fox jumps over the lazy dog.", "pack my box with five dozen liquor jugs.",
     "how vexingly quick daft zebras jump, said the wizard?", "sphinx of black quartz, judge my vow."]
for name, n in (("hour", 375), ("two-hours", 750)):
    subprocess.run([tones, *[s[i % 4] for i in range(n)], f"{work}/{name}.m4a", "--gap", "0.5"], check=True)
PY
for file in hour two-hours; do
    for audio in "" --save-audio; do
        printf '%s %s: ' "$file" "${audio:-(no audio)}"
        taskset -c "$core" "$build/tools/quorvel-import" --tones $audio "$work/$file.m4a" 2>&1 >/dev/null | tail -1
    done
done
