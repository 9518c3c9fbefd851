#!/usr/bin/env bash
# Times whole runs of tallyset on generated control files of each line shape against three
# yardsticks run on the same file: the floor (bench/floor_copy.cpp), a bare 64 KiB read/write copy
# of tallyset's own copy into a new file renamed over its last one, as tallyset renames; tr, which
# only drops the CRs; and awk with bench/renumber.awk, which does the renumbering the way a sysop
# might script it. Runs alternate between them; the ratios are medians of the ratios within each
# round. Also shows tallyset's peak memory on the timed file and on files of 1 and 100 MiB of the
# same shape, and whether its copy is the same as awk's.
#
# Usage: bench/run_benchmark.sh [-i] [-n RUNS] [-s SIZE] [-b BASELINE] [SHAPE...]
#   RUNS timed rounds per shape (default 7), SIZE of the timed files (default 40M), and the shapes
#   to time (default all: areas-crlf areas-lf empty-crlf empty-lf stray-cr long-lines
#   long-keywords short-lf group-lines). With -b, tallyset is timed against BASELINE, another
#   build of it (of an earlier commit, say), and the floor, instead of tr and awk: the three
#   alternate on the same files, and the two copies are compared. With -i, nothing is timed: each
#   program runs once under callgrind (valgrind) on a file of each shape (SIZE, default 4M here),
#   and the instructions it ran are printed, in all and per input byte, against BASELINE's with -b.
set -euo pipefail
# Numbers are read and printed with a decimal point whatever the user's locale.
export LC_ALL=C

usage() {
  echo "usage: $0 [-i] [-n RUNS] [-s SIZE] [-b BASELINE] [SHAPE...]" >&2
  exit 2
}

runs=7
size=
baseline=
instructions=false
while getopts ':in:s:b:h' option; do
  case $option in
    i) instructions=true ;;
    n) runs=$OPTARG ;;
    s) size=$OPTARG ;;
    b) baseline=$(readlink -f "$OPTARG") ;;
    h)
      sed -n '2,17s/^# \{0,1\}//p' "$0"
      exit 0
      ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
if [[ -z $size ]]; then
  size=40M
  $instructions && size=4M
fi
[[ $runs =~ ^[1-9][0-9]*$ && $size =~ ^[1-9][0-9]*[kKmMgG]?$ ]] || usage
[[ -z $baseline || -x $baseline ]] || { echo "no program $baseline" >&2; usage; }
shapes=("$@")
if [[ ${#shapes[@]} -eq 0 ]]; then
  shapes=(areas-crlf areas-lf empty-crlf empty-lf stray-cr long-lines long-keywords short-lf
    group-lines)
fi

cd "$(dirname "${BASH_SOURCE[0]}")/.."
repo=$PWD

cmake --preset release >&2
cmake --build --preset release >&2
tallyset=$repo/build/release/tallyset
generate=$repo/build/release/bench/tallyset_generate
floor=$repo/build/release/bench/tallyset_floor
if [[ ! -x $generate || ! -x $floor ]]; then
  echo "the benchmark's tools were not built: the release preset must set TALLYSET_BUILD_BENCHMARKS" >&2
  exit 1
fi
for shape in "${shapes[@]}"; do
  "$generate" 1k /dev/null 1 "$shape" >/dev/null 2>&1 || { echo "no shape $shape" >&2; usage; }
done

tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
# tallyset names its copy after its argument, in the current folder: in.ctl gives in.new here.
cd "$tmp"

awk_path=$(readlink -f "$(command -v awk)")
awk_version=$(awk -W version 2>&1 </dev/null || true)
awk_version=${awk_version%%$'\n'*}

# Sets `now` to the time in microseconds. Bash 5 has the clock in a variable, which saves forking
# date around every run; the fallback's fork is counted in the runs it times.
if [[ -n ${EPOCHREALTIME:-} ]]; then
  stamp() { now=${EPOCHREALTIME//[!0-9]/}; }
else
  stamp() { now=$(date +%s%6N); }
fi

run_tallyset() { "$tallyset" in.ctl >/dev/null; }
# The floor copies tallyset's copy, kept from the warm-up run, as floor.ctl.
run_floor() { "$floor" floor.ctl floor.out; }
run_tr() { tr -d '\r' <in.ctl >tr.out; }
run_awk() { awk -f "$repo/bench/renumber.awk" in.ctl >awk.out; }
# The baseline reads the same file under another name, so that its copy is kept apart.
run_baseline() { "$baseline" base.ctl >/dev/null; }

# Runs command $1 once and sets took[$1] to its time in microseconds.
declare -A took
time_once() {
  local start
  stamp
  start=$now
  "run_$1"
  stamp
  took[$1]=$((now - start))
}

# Prints the median of the numbers given.
median() {
  printf '%s\n' "$@" | sort -g | awk '
    { v[NR] = $1 }
    END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Prints the value of an arithmetic expression with fractions, which bash has not.
calc() { awk "BEGIN { print $1 }"; }

# Peak resident memory of tallyset on in.ctl in KiB, by GNU time.
peak_kib() {
  local out
  /usr/bin/time -f %M -o rss "$tallyset" in.ctl >/dev/null || true
  # The figure is the last line; a failing command has a line about its status before it.
  out=$(<rss)
  echo "${out##*$'\n'}"
}

# tallyset clears the terminal on every run, so the report is kept and printed at the very end.
report=()
# shellcheck disable=SC2059 # the format is the first argument, as with printf itself
say() { report+=("$(printf "$@")"); }

# Instructions one run of a program on in.ctl takes, counted by callgrind, which counts the same
# on every run whatever else the machine does.
instructions_of() {
  valgrind --tool=callgrind --callgrind-out-file=callgrind.out "$@" in.ctl >/dev/null 2>callgrind.log ||
    true
  sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p' callgrind.log
}

if $instructions; then
  command -v valgrind >/dev/null || { echo "-i needs valgrind (Debian package valgrind)" >&2; exit 1; }
  say 'tallyset instructions under callgrind, %s: %s files%s' "$(date -u '+%Y-%m-%d %H:%M UTC')" \
    "$size" "${baseline:+, against $baseline}"
  say ''
  if [[ -n $baseline ]]; then
    say '%-14s %9s %13s %9s %13s %9s %10s' shape bytes instructions 'per byte' 'base instr' \
      'per byte' 'tally/base'
  else
    say '%-14s %9s %13s %9s' shape bytes instructions 'per byte'
  fi
  for shape in "${shapes[@]}"; do
    "$generate" "$size" in.ctl 1 "$shape" >/dev/null
    bytes=$(wc -c <in.ctl)
    counted=$(instructions_of "$tallyset")
    [[ -n $counted ]] || { echo "callgrind gave no count for $shape" >&2; exit 1; }
    if [[ -n $baseline ]]; then
      base=$(instructions_of "$baseline")
      [[ -n $base ]] || { echo "callgrind gave no count for the baseline on $shape" >&2; exit 1; }
      say '%-14s %9s %13s %9.2f %13s %9.2f %10.3f' "$shape" "$bytes" "$counted" \
        "$(calc "$counted / $bytes")" "$base" "$(calc "$base / $bytes")" "$(calc "$counted / $base")"
    else
      say '%-14s %9s %13s %9.2f' "$shape" "$bytes" "$counted" "$(calc "$counted / $bytes")"
    fi
    rm -f in.ctl in.new callgrind.out callgrind.log
  done
  printf '%s\n' "${report[@]}"
  exit 0
fi

if [[ -n $baseline ]]; then
  say 'tallyset benchmark, %s: %s files, %s rounds of tallyset and %s, alternating' \
    "$(date -u '+%Y-%m-%d %H:%M UTC')" "$size" "$runs" "$baseline"
else
  say 'tallyset benchmark, %s: %s files, %s rounds of tallyset, tr and awk, alternating' \
    "$(date -u '+%Y-%m-%d %H:%M UTC')" "$size" "$runs"
  say 'awk is %s (%s)' "$awk_path" "${awk_version:-version unknown}"
fi
if [[ -r /proc/cpuinfo ]]; then
  cpu=$(grep -m1 '^model name' /proc/cpuinfo || true)
  say 'cpu: %s, nproc %s' "${cpu#*: }" "$(nproc 2>/dev/null || echo '?')"
fi
# Other work on the machine shows up as spread; the load says how much there was.
if [[ -r /proc/loadavg ]]; then
  read -r load1 load5 _ </proc/loadavg
  say 'load average before the runs: %s (1 min), %s (5 min)' "$load1" "$load5"
fi

# Timed rounds of the commands given on the file of each shape; sets took_all[command] to the
# times, one a round, separated by blanks.
declare -A took_all
time_rounds() {
  local run i command
  local -a order=("$@")
  took_all=()
  for ((run = 0; run < runs; run++)); do
    # Each round starts with the next command, so none always runs right after another.
    for ((i = 0; i < $#; i++)); do
      time_once "${order[(run + i) % $#]}"
    done
    for command in "$@"; do took_all[$command]+="${took[$command]} "; done
  done
}

if [[ -n $baseline ]]; then
  say ''
  say '%-14s %9s %11s %9s %9s %9s  %s' shape 'tally/base' 'tally/floor' 'tally ms' 'base ms' \
    'floor ms' 'copies'
  for shape in "${shapes[@]}"; do
    echo "Generating $size of $shape..." >&2
    "$generate" "$size" in.ctl 1 "$shape" >/dev/null
    ln -f in.ctl base.ctl
    run_tallyset || true
    run_baseline || true
    same=differ
    cmp -s in.new base.new && same=same
    cp in.new floor.ctl
    echo "Timing $shape: $runs rounds..." >&2
    time_rounds tallyset baseline floor
    read -ra times_tallyset <<<"${took_all[tallyset]}"
    read -ra times_baseline <<<"${took_all[baseline]}"
    read -ra times_floor <<<"${took_all[floor]}"
    ratios=() to_floor=()
    for ((run = 0; run < runs; run++)); do
      ratios+=("$(calc "${times_tallyset[run]} / ${times_baseline[run]}")")
      to_floor+=("$(calc "${times_tallyset[run]} / ${times_floor[run]}")")
    done
    say '%-14s %9.3f %11.2f %9.1f %9.1f %9.1f  %s' "$shape" "$(median "${ratios[@]}")" \
      "$(median "${to_floor[@]}")" "$(calc "$(median "${times_tallyset[@]}") / 1000")" \
      "$(calc "$(median "${times_baseline[@]}") / 1000")" \
      "$(calc "$(median "${times_floor[@]}") / 1000")" "$same"
    rm -f in.ctl base.ctl in.new base.new floor.ctl floor.out
  done
  printf '%s\n' "${report[@]}"
  exit 0
fi

have_time=true
if [[ ! -x /usr/bin/time ]]; then
  have_time=false
  say 'peak memory: not measured, /usr/bin/time is missing (Debian package "time")'
fi
say ''
say '%-14s %11s %8s %8s %9s %9s %9s %9s %22s  %s' shape 'tally/floor' 'tally/tr' 'tally/awk' \
  'tally ms' 'floor ms' 'tr ms' 'awk ms' 'peak KiB 1M/size/100M' 'copy vs awk'

for shape in "${shapes[@]}"; do
  memory=()
  if $have_time; then
    for small in 1M 100M; do
      "$generate" "$small" in.ctl 1 "$shape" >/dev/null
      memory+=("$(peak_kib)")
    done
  fi
  echo "Generating $size of $shape..." >&2
  "$generate" "$size" in.ctl 1 "$shape" >/dev/null

  # The warm-up also shows whether the two renumberings agree.
  if ! run_tallyset; then
    echo "tallyset failed on the $shape file" >&2
    exit 1
  fi
  run_tr
  run_awk
  same=differs
  cmp -s in.new awk.out && same=same
  timed_peak=-
  $have_time && timed_peak=$(peak_kib)

  echo "Timing $shape: $runs rounds..." >&2
  cp in.new floor.ctl
  time_rounds tallyset floor tr awk
  read -ra times_tallyset <<<"${took_all[tallyset]}"
  read -ra times_floor <<<"${took_all[floor]}"
  read -ra times_tr <<<"${took_all[tr]}"
  read -ra times_awk <<<"${took_all[awk]}"
  to_floor=() to_tr=() to_awk=()
  for ((run = 0; run < runs; run++)); do
    to_floor+=("$(calc "${times_tallyset[run]} / ${times_floor[run]}")")
    to_tr+=("$(calc "${times_tallyset[run]} / ${times_tr[run]}")")
    to_awk+=("$(calc "${times_tallyset[run]} / ${times_awk[run]}")")
  done
  peaks=-
  $have_time && peaks="${memory[0]}/$timed_peak/${memory[1]}"
  say '%-14s %11.2f %8.2f %8.3f %9.1f %9.1f %9.1f %9.1f %22s  %s' "$shape" \
    "$(median "${to_floor[@]}")" "$(median "${to_tr[@]}")" "$(median "${to_awk[@]}")" \
    "$(calc "$(median "${times_tallyset[@]}") / 1000")" \
    "$(calc "$(median "${times_floor[@]}") / 1000")" "$(calc "$(median "${times_tr[@]}") / 1000")" \
    "$(calc "$(median "${times_awk[@]}") / 1000")" "$peaks" "$same"
  rm -f in.ctl in.new tr.out awk.out floor.ctl floor.out
done

printf '%s\n' "${report[@]}"
