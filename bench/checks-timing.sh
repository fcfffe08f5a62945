#!/usr/bin/env bash
# The repository checks on one core: the median wall time of RUNS runs (default 5) of the checks
# together (check-style, check-include-cycles, check-layers) and of their self-tests together:
#   bench/checks-timing.sh [RUNS] [CORE]     (default 5 runs, core 0)
# A check that fails still counts; the line says how many runs had a failing check.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
core=${2:-0}
if ! [[ "$runs" =~ ^[1-9][0-9]*$ && "$core" =~ ^[0-9]+$ ]]; then
    echo "usage: bench/checks-timing.sh [RUNS] [CORE]" >&2
    exit 2
fi

# measure NAME COMMAND...: runs the commands (each an argument: a script and its options) RUNS times.
measure() {
    local name=$1 times=() failed=0 i command start end
    shift
    for ((i = 0; i < runs; i++)); do
        start=$(date +%s%N)
        local ok=1
        for command in "$@"; do
            # shellcheck disable=SC2086 # a command and its options
            taskset -c "$core" $command >/dev/null 2>&1 || ok=0
        done
        end=$(date +%s%N)
        times+=($(((end - start) / 1000000)))
        [ $ok -eq 1 ] || failed=$((failed + 1))
    done
    local median
    median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2; printf "%.2f", m / 1000 }')
    printf '%s: median %s s of %d runs on core %s (runs: %s ms%s)\n' "$name" "$median" "$runs" "$core" \
        "${times[*]}" "$([ $failed -eq 0 ] || echo "; $failed with a failing check")"
}

measure "checks (check-style, check-include-cycles, check-layers)" \
    scripts/check-style scripts/check-include-cycles scripts/check-layers
measure "self-tests (the same, --self-test)" \
    "scripts/check-style --self-test" "scripts/check-include-cycles --self-test" "scripts/check-layers --self-test"
