#!/usr/bin/env bash
# Generates a sample recording of ten seconds and converts it as a user would,
# answering the dialogue through a pipe.  Shows the console transcript and the
# first lines of the listing, and draws a quick look of it when numpy and
# matplotlib are there.
#
# usage: tools/demo.sh [BUILD_DIR [WORK_DIR]]
#   BUILD_DIR  where the programs were built (default: build), relative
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
for tool in scanlist scangen scaninfo scanlist-batch scanlist-plot; do
  if [[ ! -x $bin/$tool ]]; then
    echo "demo: $bin/$tool is missing; build first (make demo)" >&2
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

# The quick look of the first listing, where its libraries are installed; it
# stays off standard output, which is the same on every machine.
if [[ -f scanlist.out ]] && /usr/bin/python3 -c 'import numpy, matplotlib' 2>/dev/null; then
  if "$bin/scanlist-plot" scanlist.out -o quicklook.png > quicklook.txt; then
    echo "demo: a quick look at scanlist.out: $(pwd)/quicklook.png (summary in quicklook.txt)" >&2
  else
    echo "demo: the quick look failed; its message is above" >&2
  fi
else
  echo "demo: no quick look: scanlist-plot needs numpy and matplotlib (sudo apt-get install python3-numpy python3-matplotlib)" >&2
fi

echo "demo: the recordings and scanlist.out are in $(pwd)" >&2
echo "demo: the programs are in $bin: export PATH=\"$bin:\$PATH\", or make install" >&2
exit "$status"
