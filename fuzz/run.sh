#!/usr/bin/env bash
# Builds the fuzz targets and runs each one for SECONDS seconds on a copy of
# its seed corpus, several at a time (KROMA_FUZZ_JOBS, default one a core).
# A target stops at its first crash, leak, input slower than 2 s or memory
# use above 2 GiB; the script then exits 1, naming the target and the input
# that did it. Logs and the grown corpora are kept under build/fuzz/run/.
#   fuzz/run.sh SECONDS [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
[[ $seconds =~ ^[0-9]+$ ]] || { echo "SECONDS must be a whole number" >&2; exit 2; }

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

jobs=${KROMA_FUZZ_JOBS:-$(nproc)}
run=$root/build/fuzz/run
rm -rf "$run"
mkdir -p "$run"
# The framework's start-up files and every scratch folder stay out of the real home.
export HOME=$run/home XDG_CONFIG_HOME=$run/home/.config TMPDIR=$run/tmp
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$TMPDIR"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/fuzz/lsan.supp:print_suppressions=0}

fuzz_one() {
  local name=$1 dir=$run/$1
  mkdir -p "$dir/corpus" "$dir/artifacts"
  local args=(-max_total_time="$seconds" -timeout=2 -rss_limit_mb=2048 -malloc_limit_mb=2048
              -print_final_stats=1 -artifact_prefix="$dir/artifacts/")
  [ -f "fuzz/dict/$name.dict" ] && args+=(-dict="$root/fuzz/dict/$name.dict")
  # New inputs go to the first folder; the committed seeds stay as they are.
  (cd "$dir" && exec "$root/build/fuzz/fuzz/fuzz_$name" "${args[@]}" "$dir/corpus" "$root/fuzz/corpus/$name") \
    >"$dir/log" 2>&1
}

declare -A pids
failed=0
for name in "${targets[@]}"; do
  if [ ! -x "build/fuzz/fuzz/fuzz_$name" ]; then
    echo "no fuzz target '$name'" >&2
    exit 2
  fi
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_one "$name" &
  pids[$name]=$!
done

for name in "${targets[@]}"; do
  if wait "${pids[$name]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/$name/log" | tail -1)
    echo "fuzz_$name: ok, ${runs:-?} runs in ${seconds}s"
  else
    failed=1
    input=$(ls "$run/$name/artifacts/" 2>/dev/null | head -1)
    kind=$(grep -m1 -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|ALARM|==[0-9]+== ERROR: libFuzzer)' "$run/$name/log" || true)
    echo "fuzz_$name: FAILED on input ${input:+$run/$name/artifacts/$input}" >&2
    [ -n "$kind" ] && echo "  $kind" >&2
    echo "  log: $run/$name/log" >&2
  fi
done
exit $failed
