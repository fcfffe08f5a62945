"""murmelix-cluster --linkage against SciPy's centroid linkage on seeded random rows.

usage: matches_scipy.py MURMELIX_CLUSTER

Every case's rows go to the tool as text that reads back to the same doubles; its merges must be
SciPy's: the same pairs in the same order, the same member counts, and distances within 1e-9
relative. All cases run, each mismatch is reported, and any of them fails the run, as does a SciPy
that cannot be imported.
"""

import subprocess
import sys

RELATIVE = 1e-9
SHAPES = [(2, 1), (3, 2), (10, 1), (25, 3), (57, 64), (120, 7), (200, 2), (300, 1), (300, 16), (300, 64)]
SEEDS = [11, 23, 37]


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    tool = sys.argv[1]
    try:
        import numpy
        from scipy.cluster.hierarchy import linkage
    except ImportError as error:
        print(f"SciPy cannot be imported ({error}): install python3-scipy (scripts/bootstrap)", file=sys.stderr)
        return 1

    failures = 0
    inverted = 0
    for seed in SEEDS:
        for n, d in SHAPES:
            name = f"{n} rows of {d}, seed {seed}"
            data = numpy.random.default_rng(seed).standard_normal((n, d))
            rows = "".join(" ".join(repr(float(x)) for x in row) + "\n" for row in data)
            run = subprocess.run([tool, "--linkage"], input=rows, capture_output=True, text=True)
            if run.returncode != 0:
                print(f"{name}: status {run.returncode}: {run.stderr.strip()}", file=sys.stderr)
                failures += 1
                continue
            ours = [line.split() for line in run.stdout.splitlines()]
            theirs = linkage(data, method="centroid")
            if len(ours) != len(theirs):
                print(f"{name}: {len(ours)} merges, SciPy {len(theirs)}", file=sys.stderr)
                failures += 1
                continue
            for k, (mine, reference) in enumerate(zip(ours, theirs)):
                pair = (int(mine[0]), int(mine[1]))
                expected = (int(reference[0]), int(reference[1]))
                distance, count = float(mine[2]), int(mine[3])
                close = abs(distance - reference[2]) <= RELATIVE * max(abs(distance), abs(reference[2]))
                if pair != expected or count != int(reference[3]) or not close:
                    print(f"{name}: merge {k} is {' '.join(mine)}, SciPy {expected[0]} {expected[1]} "
                          f"{reference[2]!r} {int(reference[3])}", file=sys.stderr)
                    failures += 1
                    break
            if any(theirs[k + 1, 2] < theirs[k, 2] for k in range(len(theirs) - 1)):
                inverted += 1
    # Without an inversion the order of the merges would not have been put to the test.
    cases = len(SEEDS) * len(SHAPES)
    print(f"{cases - failures} of {cases} cases match SciPy ({inverted} with inversions)")
    if inverted == 0:
        print("no case holds an inversion", file=sys.stderr)
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
