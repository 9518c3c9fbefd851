#!/usr/bin/env bash
# Times whole runs of tallyset on generated control files of 1 and 100 MiB against two yardsticks
# run on the same file: tr, which only drops the CRs, and awk with bench/renumber.awk, which does
# the renumbering the way a sysop might script it. Also shows each one's peak memory.
#
# Usage: bench/run_benchmark.sh [-n RUNS]   (timed runs per command and size, default 7)
set -euo pipefail
# Numbers are read and printed with a decimal point whatever the user's locale.
export LC_ALL=C

usage() {
  echo "usage: $0 [-n RUNS]" >&2
  exit 2
}

runs=7
while getopts ':n:h' option; do
  case $option in
    n) runs=$OPTARG ;;
    h)
      sed -n '2,6s/^# \{0,1\}//p' "$0"
      exit 0
      ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[[ $# -eq 0 && $runs =~ ^[1-9][0-9]*$ ]] || usage

cd "$(dirname "${BASH_SOURCE[0]}")/.."
repo=$PWD

cmake --preset release
cmake --build --preset release
tallyset=$repo/build/release/tallyset
generate=$repo/build/release/bench/tallyset_generate
if [[ ! -x $generate ]]; then
  echo "$generate was not built: the release preset must set TALLYSET_BUILD_BENCHMARKS" >&2
  exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
# tallyset names its copy after its argument, in the current folder: in.ctl gives in.new here.
cd "$tmp"

awk_path=$(command -v awk)
awk_path=$(readlink -f "$awk_path")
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
run_tr() { tr -d '\r' <in.ctl >tr.out; }
run_awk() { awk -f "$repo/bench/renumber.awk" in.ctl >awk.out; }
commands=(tallyset tr awk)
declare -A labels=([tallyset]="tallyset" [tr]="tr -d '\\r'" [awk]="awk -f renumber.awk")

# Runs command $1 once and adds its time in microseconds to times[$1].
declare -A times medians
time_once() {
  local start
  stamp
  start=$now
  "run_$1"
  stamp
  times[$1]+="$((now - start)) "
}

# Prints "median min max" of the numbers given.
summarize() {
  printf '%s\n' "$@" | sort -n | awk '
    { v[NR] = $1 }
    END {
      median = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%.1f %d %d\n", median, v[1], v[NR]
    }'
}

# Prints the value of an arithmetic expression with fractions, which bash has not.
calc() { awk "BEGIN { print $1 }"; }

# Peak resident memory of command $1 in KiB, by GNU time.
peak_kib() {
  local out
  case $1 in
    tallyset) /usr/bin/time -f %M -o rss "$tallyset" in.ctl >/dev/null ;;
    tr) /usr/bin/time -f %M -o rss tr -d '\r' <in.ctl >tr.out ;;
    awk) /usr/bin/time -f %M -o rss awk -f "$repo/bench/renumber.awk" in.ctl >awk.out ;;
  esac
  # The figure is the last line; a failing command has a line about its status before it.
  out=$(<rss)
  echo "${out##*$'\n'}"
}

# tallyset clears the terminal on every run, so the report is kept and printed at the very end.
report=()
# shellcheck disable=SC2059 # the format is the first argument, as with printf itself
say() { report+=("$(printf "$@")"); }

say 'tallyset benchmark: %s timed runs per command and size, alternating, after one warm-up run' \
  "$runs"
say 'awk is %s (%s)' "$awk_path" "${awk_version:-version unknown}"
if [[ -r /proc/cpuinfo ]]; then
  cpu=$(grep -m1 '^model name' /proc/cpuinfo || true)
  cpu=${cpu#*: }
  say 'cpu: %s, %s cores' "${cpu:-unknown}" "$(nproc 2>/dev/null || echo '?')"
fi
# Other work on the machine shows up as spread; the load says how much there was.
if [[ -r /proc/loadavg ]]; then
  read -r load1 load5 _ </proc/loadavg
  say 'load average before the runs: %s (1 min), %s (5 min)' "$load1" "$load5"
fi
if [[ ! -x /usr/bin/time ]]; then
  say 'peak memory: skipped, /usr/bin/time is missing (Debian package "time")'
fi

for size in 1M 100M; do
  echo "Generating $size..." >&2
  generated=$("$generate" "$size" in.ctl 1)
  bytes=$(stat -c %s in.ctl)
  times=()

  # The warm-up also shows the two renumberings agree, so that both time the same work.
  if ! run_tallyset; then
    echo "tallyset failed on the generated $size file" >&2
    exit 1
  fi
  run_tr
  run_awk
  same="differs from the awk output"
  cmp -s in.new awk.out && same="same bytes as the awk output"

  echo "Timing $size: $runs runs of each..." >&2
  for ((run = 0; run < runs; run++)); do
    # Each round starts with the next command, so none always runs right after another.
    for ((i = 0; i < ${#commands[@]}; i++)); do
      time_once "${commands[(run + i) % ${#commands[@]}]}"
    done
  done

  say ''
  say '%s MiB input: %s' "${size%M}" "${generated#in.ctl: }"
  say '  %-20s %9s %20s %8s' command median 'spread (min - max)' MB/s
  medians=()
  for command in "${commands[@]}"; do
    read -ra samples <<<"${times[$command]}"
    read -r median low high < <(summarize "${samples[@]}")
    medians[$command]=$median
    say '  %-20s %6.1f ms %8.1f - %6.1f ms %8.1f' "${labels[$command]}" \
      "$(calc "$median / 1000")" "$(calc "$low / 1000")" "$(calc "$high / 1000")" \
      "$(calc "$bytes / $median")"
  done
  say '  median ratios: tallyset/tr %.2f, tallyset/awk %.2f' \
    "$(calc "${medians[tallyset]} / ${medians[tr]}")" \
    "$(calc "${medians[tallyset]} / ${medians[awk]}")"
  say '  tallyset output: %s' "$same"

  if [[ -x /usr/bin/time ]]; then
    say '  peak resident memory: tallyset %s KiB (tr %s KiB, awk %s KiB)' \
      "$(peak_kib tallyset)" "$(peak_kib tr)" "$(peak_kib awk)"
  fi
  rm -f in.ctl in.new tr.out awk.out
done

printf '%s\n' "${report[@]}"
