#!/usr/bin/env bash
# Builds the libFuzzer targets and fuzzes each for a while; any crash, leak,
# sanitizer report or timeout fails the script.
#
#   fuzz/run.sh [seconds per target, default 60] [target ...]
#
# Targets: freeform, field, run, inspect, decompress.  Needs clang++-14 with its sanitizer and
# fuzzer runtimes (Debian: clang-14 libclang-rt-14-dev).  Findings are kept
# in build-fuzz/findings/; new corpus entries in build-fuzz/corpus/, never in
# the committed seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(freeform field run inspect decompress)
root=$(pwd)
# Absolute paths: the run target works in a directory of its own.
build=$(realpath -m "${FUZZ_BUILD:-build-fuzz}")
cxx=${FUZZ_CXX:-clang++-14}
jobs=${JOBS:-2}

if ! command -v "$cxx" >/dev/null; then
  echo "fuzz: $cxx not found (apt install clang-14 libclang-rt-14-dev)" >&2
  exit 1
fi
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
    "$cxx" -x c++ -fsanitize=fuzzer,address,undefined -o /dev/null - 2>/dev/null; then
  echo "fuzz: $cxx cannot link -fsanitize=fuzzer (apt install libclang-rt-14-dev)" >&2
  exit 1
fi

cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" -j "$jobs"

# Whole-file inputs of the run target need room for a file without header.
declare -A maxlen=([freeform]=4096 [field]=16 [run]=16384 [inspect]=16384 [decompress]=4096)
status=0
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$work" "$findings"
  echo "fuzz: $t for ${seconds}s"
  if ! "$build/${t}_fuzz" "$work" "$root/fuzz/corpus/$t" \
      -max_total_time="$seconds" -max_len="${maxlen[$t]}" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$findings/" >"$build/$t.log" 2>&1; then
    echo "fuzz: $t FAILED; the end of $build/$t.log:" >&2
    tail -n 60 "$build/$t.log" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units|^Done' "$build/$t.log" || true
  fi
done
exit $status
