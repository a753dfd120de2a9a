#!/usr/bin/env bash
# Quick-look benchmark: plots a generated listing with scanlist-plot and gives
# its wall time and peak memory (GNU time), for the plain listing and,
# optionally, the same listing compressed.  The recording has a lasting timer
# jump and some timer glitches, so the time check has something to find.
# A shorter listing is plotted as well, to show that peak memory does not grow
# with the listing.
#
# usage: bench/plot_bench.sh [SECONDS [RUNS [SHORT_SECONDS]]]
#   SECONDS        length of the recording (default 3600, one hour: a
#                  1.83 GB listing)
#   RUNS           plots of the plain listing (default 3)
#   SHORT_SECONDS  length of the second recording (default 600)
# Environment:
#   BUILD_DIR  where scanlist and scangen are built (default build in the
#              source tree; built when missing)
#   WORK_DIR   where the temporary directory goes (default $TMPDIR or /tmp);
#              it needs room for the recording and the listing, and is
#              removed at the end
#   COMPRESSED set to zst or gz to time the compressed listing too
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-3600}
runs=${2:-3}
short=${3:-600}
build=${BUILD_DIR:-$root/build}
[[ $build == /* ]] || build=$PWD/$build
plot=$root/tools/scanlist-plot

die() { echo "plot_bench: $*" >&2; exit 2; }
[[ $seconds =~ ^[0-9]+$ && $seconds -gt 0 ]] || die "SECONDS must be a whole number above 0"
[[ $runs =~ ^[0-9]+$ && $runs -gt 0 ]] || die "RUNS must be a whole number above 0"
[[ $short =~ ^[0-9]+$ && $short -gt 0 ]] || die "SHORT_SECONDS must be a whole number above 0"
[[ -x /usr/bin/time ]] || die "GNU time (/usr/bin/time) is needed for peak memory"
case ${COMPRESSED:-} in ''|zst|gz) ;; *) die "COMPRESSED is zst or gz" ;; esac

if [[ ! -x $build/scanlist || ! -x $build/scangen ]]; then
  echo "building in $build ..." >&2
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "${JOBS:-2}" --target scanlist scangen >/dev/null
fi

work=$(mktemp -d "${WORK_DIR:-${TMPDIR:-/tmp}}/scanlist-plot-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

scans=$((seconds * 40))
need_kb=$(( (scans * 1666 + scans * 208 * 61) / 1024 * 105 / 100 ))
free_kb=$(df -Pk . | awk 'NR == 2 { print $4 }')
(( free_kb > need_kb )) || die "$work has $((free_kb / 1024)) MB free, $((need_kb / 1024)) MB needed"

# Generates and converts a recording of $1 seconds into $2.
listing() {
  local secs=$1 out=$2 n=$(($1 * 40))
  "$build/scangen" -o rec.bin --seconds "$secs" --glitch-rate 0.00001 --jump "$((n / 2)):0.3"
  printf 'rec.bin\n10 30 1 %d t t\n' "$n" | "$build/scanlist" >/dev/null
  rm -f rec.bin
  mv scanlist.out "$out"
}

# Plots $1 once; sets wall_s, rss_kb and cpu_s (user + system) and keeps
# the summary in summary.txt.
measure() {
  local rc=0 user sys
  /usr/bin/time -f '%e %M %U %S' -o time.txt "$plot" "$1" -o plot.png >summary.txt 2>err.txt || rc=$?
  (( rc == 0 )) || { cat err.txt >&2; die "scanlist-plot ended with status $rc"; }
  read -r wall_s rss_kb user sys <time.txt
  cpu_s=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
}

mb() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }

echo "generating and converting a $short s and a $seconds s recording ..." >&2
listing "$short" short.lst
listing "$seconds" long.lst
bytes=$(stat -c %s long.lst)
lines=$((bytes / 61))

measure short.lst
short_wall=$wall_s short_rss=$rss_kb
rm -f short.lst

echo "quick-look benchmark: $seconds s recording, $lines lines, $bytes bytes of listing"
printf '%-10s %10s %12s %14s\n' run "wall (s)" "peak RSS (MB)" "user+sys (s)"
walls=() rsss=()
for ((r = 1; r <= runs; r++)); do
  measure long.lst
  walls+=("$wall_s"); rsss+=("$rss_kb")
  printf '%-10s %10s %12s %14s\n' "$r" "$wall_s" "$(mb "$rss_kb")" "$cpu_s"
done
median=$(printf '%s\n' "${walls[@]}" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
peak=$(printf '%s\n' "${rsss[@]}" | sort -n | tail -1)
echo "summary of the last run:"
sed 's/^/  /' summary.txt | head -12

if [[ -n ${COMPRESSED:-} ]]; then
  case $COMPRESSED in
    zst) zstd -q -T0 --rm long.lst -o long.lst.zst ;;
    gz) gzip -1 long.lst ;;
  esac
  measure "long.lst.$COMPRESSED"
  echo "compressed ($COMPRESSED, $(stat -c %s "long.lst.$COMPRESSED") bytes): wall $wall_s s, peak RSS $(mb "$rss_kb") MB, user+sys $cpu_s s (the decompressor's included)"
fi

echo "short listing ($short s): wall $short_wall s, peak RSS $(mb "$short_rss") MB"
echo "(the machine's load while measuring: $(cut -d' ' -f1-3 /proc/loadavg))"
echo "result: median wall $median s over $runs runs, peak RSS $(mb "$peak") MB ($seconds s listing)"
