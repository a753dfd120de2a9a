#!/usr/bin/env bash
# scanexport beside scanlist on one recording: scanlist writes its listing
# through the dialogue, scanexport the same measurements with its default
# columns (the listing's, with the accepted time, every real at full
# precision) to a CSV file.  The two run in turn (scanlist, scanexport,
# scanlist, ...), each with its output file removed and the disk settled
# first, and the medians of their wall times are compared.
#
# usage: bench/export_vs_listing.sh [SECONDS [RUNS]]
#   SECONDS  length of the recording (default 360: six minutes, 24 MB,
#            3 million measurements)
#   RUNS     alternating runs of each program (default 7)
# Environment:
#   BUILD_DIR  where to build (default build-bench in the source tree)
#   WORK_DIR   where the temporary directory goes (default $TMPDIR or /tmp)
#   JOBS       parallel build jobs (default 2)
#
# The last line holds the ratio of the medians:
#   ratio: scanexport/scanlist R
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-360}
runs=${2:-7}
build=${BUILD_DIR:-$root/build-bench}
[[ $build == /* ]] || build=$PWD/$build
jobs=${JOBS:-2}

die() { echo "export_vs_listing: $*" >&2; exit 2; }
[[ $seconds =~ ^[0-9]+$ && $seconds -gt 0 ]] || die "SECONDS must be a whole number above 0"
[[ $runs =~ ^[0-9]+$ && $runs -gt 0 ]] || die "RUNS must be a whole number above 0"

echo "building in $build ..." >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target scanlist scanexport scangen >/dev/null
scanlist=$build/scanlist
scanexport=$build/scanexport
scans=$((seconds * 40))
lines=$((scans * 208))

work=$(mktemp -d "${WORK_DIR:-${TMPDIR:-/tmp}}/scanexport-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/scangen" -o rec.bin --seconds "$seconds"

# Runs one command with its output removed first; sets wall_ns and cpu_s.
measure() {
  rm -f scanlist.out export.csv
  sync -f .
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -f '%U %S' -o time.txt "$@" >console.txt </dev/null || die "failed: $*"
  t1=$(date +%s%N)
  wall_ns=$((t1 - t0))
  cpu_s=$(awk '{ printf "%.2f", $1 + $2 }' time.txt)
}
listing() { printf 'rec.bin\n10 30 1 %d t t\n' "$scans" | "$scanlist"; }

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
secs() { awk -v n="$1" 'BEGIN { printf "%.3f", n / 1e9 }'; }

echo "$seconds s recording, $lines measurements, $runs alternating runs (wall time, user+sys in brackets)"
printf '%-4s  %-22s  %-22s  %s\n' run scanlist scanexport ratio
list_ns=() exp_ns=()
for ((r = 1; r <= runs; r++)); do
  measure bash -c "$(declare -f listing); scanlist=$scanlist scans=$scans listing"
  [[ $(stat -c %s scanlist.out) == $((lines * 61)) ]] || die "the listing is not whole"
  l=$wall_ns; lc=$cpu_s; list_ns+=("$l")
  measure "$scanexport" --start 10:30 -o export.csv rec.bin
  [[ $(wc -l <export.csv) == "$lines" ]] || die "the export is not whole"
  e=$wall_ns; ec=$cpu_s; exp_ns+=("$e")
  printf '%-4s  %8s s (%5s s)      %8s s (%5s s)      %.2f\n' "$r" "$(secs "$l")" "$lc" "$(secs "$e")" "$ec" \
    "$(awk -v a="$e" -v b="$l" 'BEGIN { print a / b }')"
done
echo "bytes: listing $(stat -c %s scanlist.out 2>/dev/null || echo $((lines * 61))), export $(stat -c %s export.csv)"
lm=$(median "${list_ns[@]}")
em=$(median "${exp_ns[@]}")
echo "medians: scanlist $(secs "$lm") s, scanexport $(secs "$em") s"
awk -v a="$em" -v b="$lm" 'BEGIN { printf "ratio: scanexport/scanlist %.2f\n", a / b }'
