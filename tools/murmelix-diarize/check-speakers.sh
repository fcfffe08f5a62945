#!/bin/sh
# murmelix-diarize --speakers on conversations murmelix-tones speaks:
#   check-speakers.sh TONES DIARIZE FOLDER CASE
# one-label:  two speakers at most one: one label, and no two of its lines touch or overlap;
# two-labels: three speakers at most two: two labels, and each true speaker's turns under one;
# no-change:  three speakers at most four: the same lines as without --speakers.
set -u
tones=$1 diarize=$2 folder=$3 case=$4
rm -rf "$folder" && mkdir -p "$folder" || exit 1
if [ "$case" = one-label ]; then
  printf '0.5 1 good morning\n3.0 2 hello there how are you\n6.6 1 fine thanks\n8.8 2 see you\n' > "$folder/turns.txt"
else
  printf '0.5 1 good morning\n3.2 2 hello there\n5.9 3 how are you\n8.6 1 fine thanks\n11.0 3 see you soon\n13.6 2 bye now\n' > "$folder/turns.txt"
fi
"$tones" --conversation "$folder/turns.txt" "$folder/talk.wav" --rttm "$folder/truth.rttm" || exit 1

case $case in
one-label)
  "$diarize" --tones --speakers 1 "$folder/talk.wav" > "$folder/out.rttm" || exit 1
  awk '{ labels[$8] = 1; start = $4 + 0; end = $4 + $5
         if (NR > 1 && start <= last) { print "lines touch or overlap: " $0; bad = 1 }
         last = end }
       END { n = 0; for (l in labels) n++
             if (n != 1 || NR < 2) { print n " labels in " NR " lines"; bad = 1 }
             exit bad }' "$folder/out.rttm" || { cat "$folder/out.rttm"; exit 1; } ;;
two-labels)
  "$diarize" --tones --speakers 2 "$folder/talk.wav" > "$folder/out.rttm" || exit 1
  # Each truth turn, less a quarter second at either end, overlaps only lines of its speaker's label.
  awk 'FNR == NR { ts[NR] = $4 + 0.25; te[NR] = $4 + $5 - 0.25; tw[NR] = $8; turns = NR; next }
       { labels[$8] = 1
         for (t = 1; t <= turns; t++)
           if ($4 < te[t] && $4 + $5 > ts[t]) {
             if ((tw[t] in labelOf) && labelOf[tw[t]] != $8) { print tw[t] " under " labelOf[tw[t]] " and " $8; bad = 1 }
             labelOf[tw[t]] = $8 } }
       END { n = 0; for (l in labels) n++
             if (n != 2) { print n " labels"; bad = 1 }
             for (t = 1; t <= turns; t++) if (!(tw[t] in labelOf)) { print tw[t] " not heard"; bad = 1 }
             exit bad }' "$folder/truth.rttm" "$folder/out.rttm" || { cat "$folder/out.rttm"; exit 1; } ;;
no-change)
  "$diarize" --tones "$folder/talk.wav" > "$folder/plain.rttm" || exit 1
  "$diarize" --tones --speakers 4 "$folder/talk.wav" > "$folder/out.rttm" || exit 1
  test "$(grep -c . "$folder/plain.rttm")" -ge 6 && cmp "$folder/plain.rttm" "$folder/out.rttm" ;;
*) echo "unknown case $case"; exit 2 ;;
esac
