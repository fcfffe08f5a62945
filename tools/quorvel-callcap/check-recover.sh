#!/bin/sh
# The launch recovery through quorvel-callcap over a calls folder holding a killed call (its last
# segment torn), a whole one, a record without segments and two things that are no call:
#   check-recover.sh CALLCAP FOLDER
# Without a model the imports fail: the calls stay for the next try, the record without segments
# goes, status 1. With the tone set both calls become imported entries with both sides' words and
# their folders go; the things that are no call stay untouched throughout.
set -eu
callcap=$1 folder=$2
rm -rf "$folder"
fail() { echo "$*"; exit 1; }

# SIGKILL ends the first recording.
"$callcap" --mic-tones "is it? yes, hello world." --system-tones "the quick brown fox." --seconds 14 \
    --kill-at 12 --segment-seconds 4 "$folder" >/dev/null 2>&1 || true
"$callcap" --mic-tones "hello." --seconds 3 "$folder" >/dev/null
mkdir "$folder/empty-call" "$folder/other"
printf '%s' '{"id":"empty-call","startedAt":0,"app":"Callwick","state":"recording","segments":[],"recordedSeconds":0}' \
    >"$folder/empty-call/session.json"
printf 'mine\n' >"$folder/notes.txt"
printf 'mine too\n' >"$folder/other/keep.txt"
grep -q '"state":"recording"' "$folder"/*-*-*/session.json || fail "no killed call"

status=0
out=$("$callcap" recover "$folder" 2>/dev/null) || status=$?
printf '%s\n' "$out"
test "$status" -eq 1 || fail "status $status without a model"
test "$(printf '%s\n' "$out" | grep -c '^kept ')" -eq 2 || fail "expected two kept calls"
test "$(printf '%s\n' "$out" | grep -c ', engineFailed$')" -eq 2 || fail "expected two failed imports"
test ! -e "$folder/empty-call" || fail "the record without segments is still there"
test "$(ls "$folder"/*-*-*/seg-0003.m4a | wc -l)" -eq 1 || fail "the killed call lost its segments"

out=$("$callcap" recover "$folder" --tones 2>/dev/null) || fail "status $? with the tone set"
printf '%s\n' "$out"
name='quorvel-callcap (восстановлено).m4a'
printf '%s\n' "$out" | grep -qxF "imported	$name	is it? yes, hello world. the quick brown fox." ||
    fail "the killed call's entry is missing"
printf '%s\n' "$out" | grep -qxF "imported	$name	hello." || fail "the whole call's entry is missing"
test "$(printf '%s\n' "$out" |
    grep -cE "^recovered quorvel-callcap \(восстановлено\)\.m4a: hand-over [0-9]+\.[0-9]{2} s after the scan, import [0-9]+\.[0-9]{2} s, done [0-9]+$")" \
    -eq 2 || fail "expected two hand-over figures"
printf '%s\n' "$out" | grep -q '^kept ' && fail "a call was kept"
test "$(ls "$folder" | tr '\n' ' ')" = "notes.txt other " || fail "left: $(ls "$folder")"
test "$(cat "$folder/notes.txt")" = mine && test "$(cat "$folder/other/keep.txt")" = "mine too" ||
    fail "a file that is no call changed"

status=0
"$callcap" recover "$folder/missing" 2>/dev/null || status=$?
test "$status" -eq 2 || fail "status $status for a missing folder"
