#!/bin/sh
# Records a call with quorvel-callcap into a fresh folder and checks what it says and what its
# segments hold:
#   check-call.sh CALLCAP TRANSCRIBE FOLDER STREAMS-LINE HEARD-TEXT SEGMENTS [OPTION...]
# STREAMS-LINE is the line it must print ("streams 2, heard 0 1"), HEARD-TEXT what the tone set
# hears in the segments one after another ("joined:TEXT": the same without spaces, for segments that
# cut words), SEGMENTS how many the record must list.
set -eu
callcap=$1 transcribe=$2 folder=$3 streams=$4 heard=$5 segments=$6
shift 6
rm -rf "$folder"
out=$("$callcap" "$@" "$folder")
printf '%s\n' "$out"
printf '%s\n' "$out" | grep -qxF "$streams" || { echo "expected the line: $streams"; exit 1; }
printf '%s\n' "$out" | grep -qE '^cpu [0-9]+\.[0-9]{2}% of one core$' || { echo "no cpu figure"; exit 1; }
call=$(printf '%s\n' "$out" | sed -n 's/^call //p')
test "$(dirname "$call")" = "$(cd "$folder" && pwd)"
grep -qF '"state":"stopped"' "$call/session.json" || { echo "not stopped"; exit 1; }
# The segments read back exactly the frames recorded, nothing added at their ends.
printf '%s\n' "$out" | awk '/^recorded / { want = $2 * 16000 } / frames$/ { got += $2 }
  END { d = got - want; if (d < 0) d = -d; if (d > 8) { print "segments read " got " frames of " want; exit 1 } }'
listed=$(ls "$call" | grep -c '^seg-[0-9][0-9][0-9][0-9]\.m4a$')
test "$listed" -eq "$segments" || { echo "$listed segments, expected $segments"; exit 1; }
text=""
for segment in "$call"/seg-*.m4a; do
  part=$("$transcribe" --tones "$segment")
  text="${text:+$text }$part"
done
case $heard in
  joined:*) test "$(printf '%s' "$text" | tr -d ' ')" = "$(printf '%s' "${heard#joined:}" | tr -d ' ')" ;;
  *) test "$text" = "$heard" ;;
esac || { echo "heard: $text"; exit 1; }
