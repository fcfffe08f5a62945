#!/usr/bin/env python3
# Tone speech for the import benchmarks: NAME.m4a of N pangrams with half-second pauses between them,
# each NAME=N given, in FOLDER; with --pause-free NAME=N, NAME.wav of "the quick brown fox jumps over
# the lazy dog" said N times without a pause.
#   bench/tone-sentences.py MURMELIX-TONES FOLDER [--pause-free] NAME=N ...
import subprocess
import sys

tones, folder = sys.argv[1], sys.argv[2]
sentences = ["the quick brown fox jumps over the lazy dog.", "pack my box with five dozen liquor jugs.",
             "how vexingly quick daft zebras jump, said the wizard?", "sphinx of black quartz, judge my vow."]
pause_free = False
for arg in sys.argv[3:]:
    if arg == "--pause-free":
        pause_free = True
        continue
    name, count = arg.split("=")
    if pause_free:
        text = " ".join(["the quick brown fox jumps over the lazy dog"] * int(count))
        subprocess.run([tones, text, f"{folder}/{name}.wav"], check=True)
    else:
        said = [sentences[i % 4] for i in range(int(count))]
        subprocess.run([tones, *said, f"{folder}/{name}.m4a", "--gap", "0.5"], check=True)
