#!/usr/bin/env bash
# Generates a sample recording of ten seconds and converts it as a user would,
# answering the dialogue through a pipe.  Shows the console transcript and the
# first lines of the listing.
#
# usage: tools/demo.sh [BUILD_DIR [WORK_DIR]]
#   BUILD_DIR  where scanlist and scangen were built (default: build), relative
#              to the source tree or absolute
#   WORK_DIR   where the recording and the listing go (default: demo/ in the
#              source tree); it is created when missing
#
# Standard output is the transcript alone, the same on every machine (the
# generator is seeded); README.md shows it and tests/docs_test.cpp checks that
# the two still agree.  Where the files went is said on standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) bin=$build ;; *) bin=$root/$build ;; esac
work=${2:-$root/demo}
for tool in scanlist scangen scaninfo; do
  if [[ ! -x $bin/$tool ]]; then
    echo "demo: $bin/$tool is missing; build first (make build)" >&2
    exit 2
  fi
done
mkdir -p "$work"
cd "$work"

# Runs scanlist with the given dialogue answers as a user at a pipe would and
# shows its exit status; the first failing status is kept for the end.
status=0
convert() {
  local answers=$1 rc=0
  echo "\$ printf '$answers' | scanlist"
  printf %b "$answers" | "$bin/scanlist" || rc=$?
  echo "[exit status $rc]"
  if (( status == 0 )); then status=$rc; fi
}

echo '$ scangen -o sample.bin --seed 7 --seconds 10 --glitch-rate 0.0005'
"$bin/scangen" -o sample.bin --seed 7 --seconds 10 --glitch-rate 0.0005
# What the recording holds, and the answers that convert all of it.
echo '$ scaninfo sample.bin'
"$bin/scaninfo" sample.bin
convert 'sample.bin\n10 30 1 400 t t\n'
echo '$ head -5 scanlist.out'
head -5 scanlist.out
echo '$ wc -l < scanlist.out'
wc -l < scanlist.out | tr -d ' '

# Five minutes without a listing: the console alone shows the central point
# of a scan about every two minutes of recording.
echo '$ scangen -o five.bin --seed 3 --seconds 300'
"$bin/scangen" -o five.bin --seed 3 --seconds 300
convert 'five.bin\n9 0 1 12000 f t\n'

echo "demo: the recordings and scanlist.out are in $(pwd)" >&2
echo "demo: the programs are in $bin (make install puts them on your PATH)" >&2
exit "$status"
