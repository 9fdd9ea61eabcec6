#!/usr/bin/env bash
# Times kroma on generated sources of 1k, 10k, 100k and 200k lines and on a
# 3-line source and, when they are installed (Debian packages acme and
# 64tass), the same sources with those assemblers, printing the ratios.
# Usage: bench/run.sh [path/to/kroma]   (default: build/default/kroma)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kroma=${1:-$here/../build/default/kroma}
[ -x "$kroma" ] || { echo "no kroma at $kroma (build it first)" >&2; exit 1; }
runs=${RUNS:-10}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config"
mkdir -p "$HOME" "$XDG_CONFIG_HOME"

printf ' * = $c000\n lda #1\n rts\n' > "$scratch/3.ass"
for n in 1000 10000 100000 200000; do "$here/gen-source.sh" "$n" > "$scratch/$n.ass"; done

have_time=0
[ -x /usr/bin/time ] && have_time=1

# Best wall time in milliseconds (to 10 us) of $runs runs, and the peak
# resident size in KiB of one more run ("-" without /usr/bin/time), which is
# kept apart so that the timer's own start does not count.
measure() {
  local best="" peak="-" start end us
  for ((r = 0; r < runs; r++)); do
    # The shell's own clock: starting a timer program would count too.
    start=${EPOCHREALTIME/[.,]/}
    "$@" >/dev/null 2>&1 || true
    end=${EPOCHREALTIME/[.,]/}
    us=$(( end - start ))
    if [ -z "$best" ] || [ "$us" -lt "$best" ]; then best=$us; fi
  done
  if [ $have_time = 1 ]; then
    /usr/bin/time -f %M -o "$scratch/mem" "$@" >/dev/null 2>&1 || true
    peak=$(cat "$scratch/mem")
  fi
  awk -v us="$best" -v peak="$peak" 'BEGIN { printf "%.2f %s\n", us / 1000, peak }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

printf '%-8s %10s %10s %10s %10s %12s %12s\n' lines kroma_ms kroma_KiB acme_ms 64tass_ms kroma/acme kroma/64tass
for n in 3 1000 10000 100000 200000; do
  src="$scratch/$n.ass"
  read -r k_ms k_kib < <(measure "$kroma" --nologo -e raw "$src" -o "$scratch/$n.kroma")
  a_ms="-" t_ms="-"
  if command -v acme >/dev/null; then
    read -r a_ms _ < <(measure acme -f plain -o "$scratch/$n.acme" "$src")
    cmp -s "$scratch/$n.kroma" "$scratch/$n.acme" || echo "note: acme's output differs for $n lines" >&2
  fi
  if command -v 64tass >/dev/null; then
    read -r t_ms _ < <(measure 64tass -q --nostart -o "$scratch/$n.tass" "$src")
    cmp -s "$scratch/$n.kroma" "$scratch/$n.tass" || echo "note: 64tass's output differs for $n lines" >&2
  fi
  printf '%-8s %10s %10s %10s %10s %12s %12s\n' "$n" "$k_ms" "$k_kib" "$a_ms" "$t_ms" \
    "$(ratio "$k_ms" "$a_ms")" "$(ratio "$k_ms" "$t_ms")"
done
