#!/usr/bin/env bash
# Times kroma on a generated source of each shape (bench/gen-shape.sh) and,
# when they are installed (Debian packages acme and 64tass), the same program
# in their syntax, and on a 3-line source, which measures start-up. Prints
# per shape the median wall times of RUNS alternating runs (default 7), the
# ratio of kroma's time to the fastest peer's, kroma's peak resident size and
# whether kroma's output bytes equal acme's.
# Usage: bench/run.sh [path/to/kroma]   (default: build/default/kroma)
#   SHAPES="expr cond" bench/run.sh    runs only those shapes
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kroma=${1:-$here/../build/default/kroma}
[ -x "$kroma" ] || { echo "no kroma at $kroma (build it first)" >&2; exit 1; }
runs=${RUNS:-7}
shapes=${SHAPES:-"plain forward expr data cond macro rep"}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config"
mkdir -p "$HOME" "$XDG_CONFIG_HOME"

have_acme=0 have_tass=0 have_time=0
command -v acme >/dev/null && have_acme=1
command -v 64tass >/dev/null && have_tass=1
[ -x /usr/bin/time ] && have_time=1

# Source lines per shape: about 100k, the macro shape 100k calls, the loop
# shape 20k lines that run 80k.
size() { case $1 in rep) echo 20000 ;; *) echo 100000 ;; esac; }

# The wall time of one run in microseconds, by the shell's own clock
# (starting a timer program would count too).
once() {
  local start end
  start=${EPOCHREALTIME/[.,]/}
  "$@" >/dev/null 2>&1 || true
  end=${EPOCHREALTIME/[.,]/}
  echo $(( end - start ))
}

median_ms() { tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) / 1000 }'; }

peak_kib() {
  if [ $have_time = 1 ]; then
    /usr/bin/time -f %M -o "$scratch/mem" "$@" >/dev/null 2>&1 || true
    cat "$scratch/mem"
  else
    echo -
  fi
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b != "-" && b > 0) printf "%.2f", a / b; else print "-" }'; }

# One row: shape name, then the three source files ("" where a peer has no
# spelling of it).
row() {
  local name=$1 ksrc=$2 asrc=$3 tsrc=$4 kt="" at="" tt="" r
  local kout="$scratch/$name.kroma" aout="$scratch/$name.acme" tout="$scratch/$name.tass"
  [ $have_acme = 1 ] || asrc=""
  [ $have_tass = 1 ] || tsrc=""
  for ((r = 0; r < runs; r++)); do
    kt+=" $(once "$kroma" --nologo -e raw "$ksrc" -o "$kout")"
    [ -z "$asrc" ] || at+=" $(once acme -f plain -o "$aout" "$asrc")"
    [ -z "$tsrc" ] || tt+=" $(once 64tass -q --nostart -o "$tout" "$tsrc")"
  done
  local k_ms a_ms=- t_ms=- best=- equal=-
  k_ms=$(echo "$kt" | median_ms)
  [ -z "$asrc" ] || a_ms=$(echo "$at" | median_ms)
  [ -z "$tsrc" ] || t_ms=$(echo "$tt" | median_ms)
  for p in "$a_ms" "$t_ms"; do
    [ "$p" = - ] && continue
    if [ "$best" = - ] || awk -v a="$p" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$p; fi
  done
  if [ -n "$asrc" ]; then
    if cmp -s "$kout" "$aout"; then equal=yes; else equal=NO; fi
  fi
  if [ -n "$tsrc" ] && ! cmp -s "$kout" "$tout"; then echo "note: 64tass's output differs on $name" >&2; fi
  printf '%-8s %9s %9s %9s %9s %9s %10s %6s\n' "$name" "$k_ms" "$a_ms" "$t_ms" "$(ratio "$k_ms" "$best")" \
    "$(ratio "$k_ms" "$a_ms")" "$(peak_kib "$kroma" --nologo -e raw "$ksrc" -o "$kout")" "$equal"
}

printf '%-8s %9s %9s %9s %9s %9s %10s %6s\n' shape kroma_ms acme_ms 64tass_ms /fastest /acme kroma_KiB equal
printf ' * = $c000\n lda #1\n rts\n' > "$scratch/3.s"
row 3-line "$scratch/3.s" "$scratch/3.s" "$scratch/3.s"
for shape in $shapes; do
  n=$(size "$shape")
  for syntax in kroma acme tass; do "$here/gen-shape.sh" "$shape" "$syntax" "$n" > "$scratch/$shape.$syntax.s"; done
  tsrc="$scratch/$shape.tass.s"
  case $shape in macro|rep) tsrc="" ;; esac
  row "$shape" "$scratch/$shape.kroma.s" "$scratch/$shape.acme.s" "$tsrc"
done
