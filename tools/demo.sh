#!/usr/bin/env bash
# Generates a sample recording of ten seconds and converts it as a user would,
# answering the dialogue through a pipe.  Shows the console transcript and the
# first lines of the listing.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/$build
demo=$root/demo
mkdir -p "$demo"
cd "$demo"
"$bin/scangen" -o sample.bin --seed 7 --seconds 10 --glitch-rate 0.0005 >/dev/null
echo "\$ scanlist   (answers: sample.bin / 10 30 1 400 t t)"
status=0
printf 'sample.bin\n10 30 1 400 t t\n' | "$bin/scanlist" || status=$?
echo "[exit status $status]"
echo
echo "\$ head -5 scanlist.out"
head -5 scanlist.out
echo "... $(wc -l < scanlist.out) lines in $demo/scanlist.out"
