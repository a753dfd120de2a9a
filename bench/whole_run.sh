#!/usr/bin/env bash
# Whole-run benchmark: converts a generated recording with scanlist through its
# ordinary dialogue, side by side in the same run with
#   fprintf  a plain converter (bench/baseline_fprintf.cpp): the same decode and
#            time reconstruction, one fprintf("%7d%4d%9.3f%4d%9.3f%6d%9.5f%11.7f\r\n")
#            per line;
#   writer   a plain writer of the same number of bytes through one pre-filled
#            8 KiB buffer (bench/plain_writer.cpp);
#   128 KiB  the same writer through a 128 KiB buffer: the cheapest way to put
#            the bytes into a file here, the physical limit.
# The four run in turn (program, fprintf, writer, 128 KiB, program, ...), each
# with a fresh listing file, and the medians are compared.  A shorter recording is
# converted once as well, to show that peak memory does not grow with the file.
#
# usage: bench/whole_run.sh [SECONDS [RUNS [SHORT_SECONDS]]]
#   SECONDS        length of the recording (default 3600, one hour: 240 MB,
#                  a 1.83 GB listing)
#   RUNS           alternating runs of each program (default 5)
#   SHORT_SECONDS  length of the second recording for the memory check
#                  (default 600)
# Environment:
#   BUILD_DIR  where to build (default build-bench in the source tree)
#   WORK_DIR   where the temporary directory goes (default $TMPDIR or /tmp);
#              it needs room for the recording and one listing, and is
#              removed at the end
#   JOBS       parallel build jobs (default 2)
#
# The last line holds the three ratios of the medians:
#   ratios: program/fprintf R1  program/writer R2  program/128KiB R3
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-3600}
runs=${2:-5}
short=${3:-600}
build=${BUILD_DIR:-$root/build-bench}
[[ $build == /* ]] || build=$PWD/$build
jobs=${JOBS:-2}
nmeas=208

die() { echo "whole_run: $*" >&2; exit 2; }
[[ $seconds =~ ^[0-9]+$ && $seconds -gt 0 ]] || die "SECONDS must be a whole number above 0"
[[ $runs =~ ^[0-9]+$ && $runs -gt 0 ]] || die "RUNS must be a whole number above 0"
[[ $short =~ ^[0-9]+$ && $short -gt 0 ]] || die "SHORT_SECONDS must be a whole number above 0"
[[ -x /usr/bin/time ]] || die "GNU time (/usr/bin/time) is needed for peak memory"

echo "building in $build ..." >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSCANLIST_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target scanlist scangen baseline_fprintf plain_writer >/dev/null
scanlist=$build/scanlist
scangen=$build/scangen
baseline=$build/bench/baseline_fprintf
writer=$build/bench/plain_writer

scans=$((seconds * 40))
lines=$((scans * nmeas))
bytes=$((lines * 61))
short_scans=$((short * 40))
short_lines=$((short_scans * nmeas))

work=$(mktemp -d "${WORK_DIR:-${TMPDIR:-/tmp}}/scanlist-whole-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Room for the recording (1666 bytes a scan) and one listing, plus 5%.
need_kb=$(( (scans * 1666 + bytes) / 1024 * 105 / 100 ))
free_kb=$(df -Pk . | awk 'NR == 2 { print $4 }')
(( free_kb > need_kb )) || die "$work has $((free_kb / 1024)) MB free, $((need_kb / 1024)) MB needed"

echo "generating a $seconds s and a $short s recording ..." >&2
"$scangen" -o long.bin --seconds "$seconds"
"$scangen" -o short.bin --seconds "$short"

# Runs one command with a fresh output file and the disk settled; sets
# wall_ns, rss_kb, user_s and sys_s.  The dialogue answers in $answers, if
# any, are piped to the command as a user would type them.
answers=
measure() {
  rm -f scanlist.out fprintf.out writer.out
  sync -f .
  local t0 t1 rc=0
  t0=$(date +%s%N)
  if [[ -n $answers ]]; then
    printf "$answers" | /usr/bin/time -f '%M %U %S' -o time.txt "$@" >console.txt || rc=$?
  else
    /usr/bin/time -f '%M %U %S' -o time.txt "$@" >console.txt </dev/null || rc=$?
  fi
  t1=$(date +%s%N)
  (( rc == 0 )) || { cat console.txt >&2; die "exit status $rc: $*"; }
  wall_ns=$((t1 - t0))
  read -r rss_kb user_s sys_s <time.txt
}

# The output must be the whole listing: one 61-byte line per measurement.
check_size() {
  local file=$1 want=$2 got
  got=$(stat -c %s "$file")
  [[ $got == "$want" ]] || die "$file holds $got bytes, $want expected"
}

per_line() { awk -v ns="$1" -v n="$2" 'BEGIN { printf "%.1f", ns / n }'; }
mb() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }
# Median, minimum and maximum of the arguments.
stats() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%s %s %s\n", m, v[1], v[NR] }'
}

# ---------------------------------------------------------------- short file
answers="short.bin\n10 30 1 $short_scans t t\n"
measure "$scanlist"
check_size scanlist.out $((short_lines * 61))
mv scanlist.out short.out
short_rss=$rss_kb
short_prog_ns=$wall_ns
answers=
measure "$baseline" short.bin fprintf.out 10 30 1 "$short_scans" t
check_size fprintf.out $((short_lines * 61))
short_base_ns=$wall_ns
# Lines where printf's rounding of a near-tie differs from the listing's.
differ=$({ cmp -l short.out fprintf.out || true; } | awk '{ print int(($1 - 1) / 61) }' | uniq | wc -l)
rm -f short.out fprintf.out short.bin

echo
echo "whole-run benchmark: $seconds s recording, $scans scans, $lines lines," \
     "$bytes bytes of listing, $runs alternating runs"
echo "short recording ($short s, $short_lines lines): program $(per_line "$short_prog_ns" "$short_lines") ns/line," \
     "fprintf $(per_line "$short_base_ns" "$short_lines") ns/line, peak RSS $(mb "$short_rss") MB;" \
     "$differ lines differ from printf's rounding"
printf '%-4s  %-30s  %-30s  %-30s  %-30s\n' run "program" "fprintf baseline" "plain writer" "128 KiB writer"

# ---------------------------------------------------------------- long file
# One cell of the table: ns per line, peak RSS, (user+sys seconds).
cell() { printf '%6s ns/line %5s MB %s' "$(per_line "$1" "$lines")" "$(mb "$2")" "($3 s)"; }
prog=() base=() plain=() big=() prog_rss=() base_rss=() plain_rss=() big_rss=()
r_base=() r_plain=() r_big=() prog_cpu=() base_cpu=() plain_cpu=() big_cpu=()
cpu_of() { awk -v u="$user_s" -v s="$sys_s" 'BEGIN { printf "%.2f", u + s }'; }
for ((r = 1; r <= runs; r++)); do
  answers="long.bin\n10 30 1 $scans t t\n"
  measure "$scanlist"
  check_size scanlist.out "$bytes"
  p=$wall_ns; prog+=("$p"); prog_rss+=("$rss_kb")
  pu="$user_s+$sys_s"; prog_cpu+=("$(cpu_of)")

  answers=
  measure "$baseline" long.bin fprintf.out 10 30 1 "$scans" t
  check_size fprintf.out "$bytes"
  b=$wall_ns; base+=("$b"); base_rss+=("$rss_kb")
  bu="$user_s+$sys_s"; base_cpu+=("$(cpu_of)")

  measure "$writer" writer.out "$bytes"
  check_size writer.out "$bytes"
  w=$wall_ns; plain+=("$w"); plain_rss+=("$rss_kb")
  wu="$user_s+$sys_s"; plain_cpu+=("$(cpu_of)")
  rm -f writer.out

  measure "$writer" writer.out "$bytes" 128
  check_size writer.out "$bytes"
  g=$wall_ns; big+=("$g"); big_rss+=("$rss_kb")
  gu="$user_s+$sys_s"; big_cpu+=("$(cpu_of)")
  rm -f writer.out

  r_base+=("$(awk -v a="$p" -v b="$b" 'BEGIN { printf "%.4f", a / b }')")
  r_plain+=("$(awk -v a="$p" -v b="$w" 'BEGIN { printf "%.3f", a / b }')")
  r_big+=("$(awk -v a="$p" -v b="$g" 'BEGIN { printf "%.3f", a / b }')")
  printf '%-4s  %-30s  %-30s  %-30s  %-30s\n' "$r" "$(cell "$p" "${prog_rss[-1]}" "$pu")" \
    "$(cell "$b" "${base_rss[-1]}" "$bu")" "$(cell "$w" "${plain_rss[-1]}" "$wu")" \
    "$(cell "$g" "${big_rss[-1]}" "$gu")"
done
rm -f long.bin

read -r pm pmin pmax < <(stats "${prog[@]}")
read -r bm bmin bmax < <(stats "${base[@]}")
read -r wm wmin wmax < <(stats "${plain[@]}")
read -r gm gmin gmax < <(stats "${big[@]}")
read -r _ rbmin rbmax < <(stats "${r_base[@]}")
read -r _ rwmin rwmax < <(stats "${r_plain[@]}")
read -r _ rgmin rgmax < <(stats "${r_big[@]}")
read -r _ _ prss < <(stats "${prog_rss[@]}")

line() {  # label median min max (ns for the whole run)
  printf '%-16s %7.2f s  %6s ns/line  (noise %s-%s ns/line)\n' "$1" \
    "$(awk -v n="$2" 'BEGIN { print n / 1e9 }')" "$(per_line "$2" "$lines")" \
    "$(per_line "$3" "$lines")" "$(per_line "$4" "$lines")"
}
echo "medians (wall time; user+sys seconds in brackets above):"
line "program" "$pm" "$pmin" "$pmax"
line "fprintf baseline" "$bm" "$bmin" "$bmax"
line "plain writer" "$wm" "$wmin" "$wmax"
line "128 KiB writer" "$gm" "$gmin" "$gmax"
echo "per-run ratios: program/fprintf $rbmin-$rbmax, program/writer $rwmin-$rwmax," \
     "program/128KiB $rgmin-$rgmax"
# Processor time is less disturbed by other load than wall time: shown for
# reference, the targets are on wall time.
read -r pc _ _ < <(stats "${prog_cpu[@]}")
read -r bc _ _ < <(stats "${base_cpu[@]}")
read -r wc _ _ < <(stats "${plain_cpu[@]}")
read -r gc _ _ < <(stats "${big_cpu[@]}")
awk -v p="$pc" -v b="$bc" -v w="$wc" -v g="$gc" 'BEGIN {
  printf "processor time (user+sys) medians: program %.2f s, fprintf %.2f s, writer %.2f s, 128 KiB %.2f s",
    p, b, w, g
  if (b > 0 && w > 0 && g > 0) printf "; ratios %.4f, %.3f and %.3f\n", p / b, p / w, p / g; else print "" }'
echo "peak RSS of the program: $(mb "$short_rss") MB for $short s, $(mb "$prss") MB for $seconds s (largest of the runs)"
awk -v p="$pm" -v b="$bm" -v w="$wm" -v g="$gm" \
  'BEGIN { printf "ratios: program/fprintf %.4f  program/writer %.3f  program/128KiB %.3f\n", p / b, p / w, p / g }'
